#pragma once
// One HTTP request and its answer as the web modules see them.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infrastructure/TextHelpers.h"

namespace fenk::platform {

struct TWebRequest {
    std::string Method = "GET";
    std::string ScriptName;  // the module's own URL path, e.g. "/Nb_Olo"
    std::string PathInfo;    // the rest, e.g. "/soap/IOloService"
    std::string Query;
    std::string Host;  // Host header as sent, "" when absent
    unsigned short ServerPort = 80;
    bool IsHttps = false;
    std::string ContentType;
    std::optional<std::string> SoapAction;  // absent when the header was not sent
    // The body as the host holds it, valid for the request's whole handling
    // unless released: a message of megabytes is not copied on its way in.
    std::string_view Content;
    // Set when the host can free the body before the answer (interface version
    // 3): a reader that has copied what it needs calls it, and Content is
    // empty from then on.
    std::function<void()> ReleaseContent;
    // Filled only by a host of interface version 2 or later (HostInfoKnown).
    bool HostInfoKnown = false;
    std::string PeerAddress;                                   // the TCP peer, e.g. "127.0.0.1"
    std::vector<std::pair<std::string, std::string>> Headers;  // every header as received
    bool Forwarded = false;  // a proxy's sign: Forwarded, X-Forwarded-*, X-Real-IP, an absolute-form target
    std::string HostHeader;  // the Host header as received, "" when absent
    std::string ListenAddress;  // where the host listens
    unsigned short ListenPort = 0;

    // The first header of that name (case ignored); nullopt when absent.
    std::optional<std::string> Header(std::string_view name) const {
        for (const auto& [key, value] : Headers)
            if (SameText(key, name)) return value;
        return std::nullopt;
    }
};

struct TWebResponse {
    int StatusCode = 200;
    std::string ContentType = "text/html; charset=utf-8";
    std::string Content;
    std::vector<std::pair<std::string, std::string>> Headers;  // extra answer headers
};

}  // namespace fenk::platform
