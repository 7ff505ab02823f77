#pragma once
// A request as the host received it and the answer it sends back; plain data
// so that routing and module calls need no HTTP library.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fenk::host {

struct THostRequest {
    std::string method;
    std::string target;  // request target as sent: path and optional "?query"
    std::string host;    // Host header, empty when absent
    unsigned short serverPort = 0;
    std::optional<std::string> contentType;
    std::optional<std::string> soapAction;
    std::string body;
    std::string peerAddress;  // the TCP peer, e.g. "127.0.0.1"
    std::vector<std::pair<std::string, std::string>> headers;  // every header as received, in order
    bool isTls = false;                       // the connection itself is TLS
    std::optional<std::string> clientSubject;  // verified TLS client certificate subject (RFC 4514)
};

struct THostResponse {
    int status = 500;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
};

// What a module is told when the host starts it.
struct TModuleStartInfo {
    std::string homeDir;
    unsigned workerThreads = 0;
    std::string listenAddress;
    unsigned short listenPort = 0;
};

// A short plain-text answer made by the host itself.
inline THostResponse TextResponse(int status, std::string text) {
    THostResponse response;
    response.status = status;
    response.body = std::move(text) + "\n";
    return response;
}

}  // namespace fenk::host
