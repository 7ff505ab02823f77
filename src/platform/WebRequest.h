#pragma once
// One HTTP request and its answer as the web modules see them.
#include <optional>
#include <string>
#include <string_view>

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
    // The body as the host holds it, valid for the request's whole handling:
    // a message of megabytes is not copied on its way in.
    std::string_view Content;
};

struct TWebResponse {
    int StatusCode = 200;
    std::string ContentType = "text/html; charset=utf-8";
    std::string Content;
};

}  // namespace fenk::platform
