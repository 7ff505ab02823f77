#pragma once
// A request as the host received it and the answer it sends back; plain data
// so that routing and module calls need no HTTP library.
#include <optional>
#include <string>

namespace fenk::host {

struct THostRequest {
    std::string method;
    std::string target;  // request target as sent: path and optional "?query"
    std::string host;    // Host header, empty when absent
    unsigned short serverPort = 0;
    std::optional<std::string> contentType;
    std::optional<std::string> soapAction;
    std::string body;
};

struct THostResponse {
    int status = 500;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
};

// A short plain-text answer made by the host itself.
inline THostResponse TextResponse(int status, std::string text) {
    THostResponse response;
    response.status = status;
    response.body = std::move(text) + "\n";
    return response;
}

}  // namespace fenk::host
