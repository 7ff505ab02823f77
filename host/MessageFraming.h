#pragma once
// Whether a request's body length is unambiguous (RFC 9112 section 6). A
// request that a proxy in front could read differently is refused and its
// connection closed, so no byte after it is ever taken as a request of its own.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenk::host {

struct TFramingFault {
    int status;          // 400, or 501 for a transfer coding the host does not decode
    std::string reason;  // for the answer's text
};

// version: 10 or 11; transferEncodings: the value of every Transfer-Encoding
// field; hasContentLength: whether any Content-Length field is present.
// (Differing Content-Length values are refused by the HTTP parser itself.)
std::optional<TFramingFault> CheckFraming(unsigned version,
                                          const std::vector<std::string_view>& transferEncodings,
                                          bool hasContentLength);

}  // namespace fenk::host
