#pragma once
// The address clients use to reach the service: scheme, host and port. Behind
// a trusted reverse proxy it comes from Forwarded (RFC 7239) or the
// X-Forwarded-* headers; from any other peer those headers are ignored.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infrastructure/AddressRanges.h"

namespace fenk::host {

struct TClientAddress {
    std::string host;  // Host header as received, or the forwarded host without its port
    unsigned short port = 0;
    bool https = false;
};

// What the connection itself says.
struct TConnectionFacts {
    std::string peerAddress;
    std::string hostHeader;
    unsigned short localPort = 0;
    bool isTls = false;
};

using THeaderList = std::vector<std::pair<std::string, std::string>>;

// From a peer in trustedProxies, Forwarded wins over X-Forwarded-Proto/-Host/-Port;
// of a list of hops, the right-most one whose client ("for") is no trusted proxy
// counts. Its port is the forwarded host's or port, else the scheme's default.
// Values that are no scheme, host name or port are ignored.
TClientAddress DecideClientAddress(const TConnectionFacts& connection, const THeaderList& headers,
                                   const TAddressRanges& trustedProxies);

}  // namespace fenk::host
