/*
 * Works out the scheme, host and port a client used, starting from the facts of the connection and
 * letting proxy headers override them only when the TCP peer is a trusted proxy. The headers
 * become a list of hops in the order sent, one hop is picked by walking from the right past
 * trusted addresses, and its values are checked one by one. Gaps are filled from the connection
 * or, for the port, from the scheme.
 */
#include "ForwardedHeaders.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "infrastructure/TextHelpers.h"

namespace fenk::host {
namespace {

// One proxy hop as a header describes it; absent values are empty.
struct THop {
    std::string forAddress;
    std::string proto;
    std::string host;
    std::string port;
    // Leaves out forAddress: a hop that names only its client tells nothing of how the service was
    // reached, and DecideClientAddress then keeps the direct address.
    bool SaysAnythingOfTheAddress() const { return !proto.empty() || !host.empty() || !port.empty(); }
};

// Every value of the header name (letter case ignored), joined by commas as
// RFC 9110 allows for repeated list headers; nullopt when none was sent.
std::optional<std::string> JoinedHeader(const THeaderList& headers, std::string_view name) {
    std::optional<std::string> joined;
    for (const auto& [key, value] : headers) {
        if (!SameText(key, name)) continue;
        // Appends in order of receipt, so entries of a later header line stand further right and
        // are looked at first by ChooseHop.
        joined = joined ? *joined + "," + value : value;
    }
    return joined;
}

bool IsTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Reads a token or quoted-string at pos; nullopt when there is neither.
std::optional<std::string> ReadValue(std::string_view text, std::size_t& pos) {
    std::string value;
    if (pos < text.size() && text[pos] == '"') {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // string. On success pos stands just past the closing quote.
        for (++pos; pos < text.size() && text[pos] != '"'; ++pos) {
            if (text[pos] == '\\' && pos + 1 < text.size()) ++pos;
            value += text[pos];
        }
        if (pos >= text.size()) return std::nullopt;  // unterminated
        ++pos;
        return value;
    }
    while (pos < text.size() && IsTokenChar(text[pos])) value += text[pos++];
    if (value.empty()) return std::nullopt;
    return value;
}

void SkipBlanks(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
}

// Parameters with other names are dropped, and a name repeated within one hop keeps its last
// value.
void StorePair(THop& hop, const std::string& name, std::string value) {
    if (SameText(name, "for"))
        hop.forAddress = std::move(value);
    else if (SameText(name, "proto"))
        hop.proto = std::move(value);
    else if (SameText(name, "host"))
        hop.host = std::move(value);
}

// RFC 7239: elements separated by ',', pairs by ';', values tokens or quoted
// strings. nullopt when the header does not follow that grammar.
std::optional<std::vector<THop>> ParseForwarded(std::string_view text) {
    // Begins with one hop, so even an empty header gives ChooseHop an element to return.
    std::vector<THop> hops(1);
    std::size_t pos = 0;
    while (true) {
        SkipBlanks(text, pos);
        // The pair is optional, so stray separators pass: ";;" changes nothing, while each comma
        // opens a new hop even if it stays empty.
        if (pos < text.size() && IsTokenChar(text[pos])) {
            std::string name;
            while (pos < text.size() && IsTokenChar(text[pos])) name += text[pos++];
            if (pos >= text.size() || text[pos] != '=') return std::nullopt;
            ++pos;
            auto value = ReadValue(text, pos);
            if (!value) return std::nullopt;
            StorePair(hops.back(), name, std::move(*value));
            SkipBlanks(text, pos);
        }
        if (pos >= text.size()) break;
        if (text[pos] == ',')
            hops.emplace_back();
        else if (text[pos] != ';')
            return std::nullopt;
        ++pos;
    }
    return hops;
}

// Empty items are kept because ParseXForwarded aligns the lists by position: "a,,b" gives three
// items and "a," gives two. An absent header gives none.
std::vector<std::string> SplitList(const std::optional<std::string>& text) {
    std::vector<std::string> items;
    if (!text) return items;
    std::size_t pos = 0;
    while (pos <= text->size()) {
        const auto comma = text->find(',', pos);
        items.push_back(
            Trim(std::string_view(*text).substr(pos, comma == std::string::npos ? comma : comma - pos)));
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return items;
}

// X-Forwarded-For, -Proto, -Host and -Port as hops, their lists aligned at
// the right (the entries the nearest proxy added).
std::vector<THop> ParseXForwarded(const THeaderList& headers) {
    const auto forList = SplitList(JoinedHeader(headers, "X-Forwarded-For"));
    const auto protoList = SplitList(JoinedHeader(headers, "X-Forwarded-Proto"));
    const auto hostList = SplitList(JoinedHeader(headers, "X-Forwarded-Host"));
    const auto portList = SplitList(JoinedHeader(headers, "X-Forwarded-Port"));
    std::size_t count = 0;
    for (const auto* list : {&forList, &protoList, &hostList, &portList})
        count = std::max(count, list->size());
    std::vector<THop> hops(count);
    auto place = [&](const std::vector<std::string>& list, std::string THop::*field) {
        // With three X-Forwarded-For entries and one X-Forwarded-Proto, count is 3 and the single
        // proto lands at index 3 - 1 + 0 = 2, the right-most hop. Hops further left keep an empty
        // proto.
        for (std::size_t i = 0; i < list.size(); ++i) hops[count - list.size() + i].*field = list[i];
    };
    place(forList, &THop::forAddress);
    place(protoList, &THop::proto);
    place(hostList, &THop::host);
    place(portList, &THop::port);
    return hops;
}

// "192.0.2.1:4711" and "[2001:db8::1]:4711" without their port.
std::string WithoutPort(const std::string& address) {
    // A bare address is tried first, since cutting 2001:db8::1 at its last colon would damage it.
    if (ParseIpAddress(address)) return address;
    // The brackets stay on. Without a closing one, npos + 1 wraps to 0 and the result is empty.
    if (!address.empty() && address.front() == '[') return address.substr(0, address.find(']') + 1);
    return address.substr(0, address.rfind(':'));
}

const THop& ChooseHop(const std::vector<THop>& hops, const TAddressRanges& trusted) {
    // Runs i from size down to 1 and reads i - 1, so the unsigned index cannot wrap. When all hops
    // are trusted the left-most one is returned, which needs a list that is not empty.
    for (std::size_t i = hops.size(); i > 0; --i) {
        if (!trusted.Contains(WithoutPort(hops[i - 1].forAddress))) return hops[i - 1];
    }
    return hops.front();
}

std::optional<unsigned short> ParsePort(std::string_view text) {
    // Five digits at most keep std::stoul from throwing; 0 and 65536 to 99999 get past this test
    // and are refused below.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const unsigned long value = std::stoul(std::string(text));
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<unsigned short>(value);
}

bool IsHostName(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    // An IPv6 address counts only in brackets; a bare one fails in the loop below on its colons.
    if (name.front() == '[') return name.back() == ']' && ParseIpAddress(name).has_value();
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') return false;
    }
    return true;
}

struct THostAndPort {
    std::string name;
    std::optional<unsigned short> port;
};

// "name", "name:port", "[v6]" or "[v6]:port"; nullopt for anything else.
std::optional<THostAndPort> ParseHost(const std::string& text) {
    const auto close = text.find(']');
    // Looks for the colon from the closing bracket on, which skips those inside an IPv6 address:
    // "[2001:db8::1]:8443" splits into "[2001:db8::1]" and 8443.
    const auto colon = text.find(':', close == std::string::npos ? 0 : close);
    THostAndPort result{text.substr(0, colon), std::nullopt};
    if (!IsHostName(result.name)) return std::nullopt;
    if (colon != std::string::npos) {
        result.port = ParsePort(std::string_view(text).substr(colon + 1));
        if (!result.port) return std::nullopt;
    }
    return result;
}

TClientAddress FromHop(const THop& hop, const TConnectionFacts& connection) {
    TClientAddress address;
    if (SameText(hop.proto, "https") || SameText(hop.proto, "http"))
        address.https = SameText(hop.proto, "https");
    else
        address.https = connection.isTls;
    const auto host = ParseHost(hop.host);
    address.host = host ? host->name : connection.hostHeader;
    // A port within the forwarded host goes before the hop's own port. The connection's local port
    // is not used here, as it is the one the proxy connected to.
    std::optional<unsigned short> port = host ? host->port : std::nullopt;
    if (!port) port = ParsePort(hop.port);
    address.port = port ? *port : (address.https ? 443 : 80);
    return address;
}

}  // namespace

TClientAddress DecideClientAddress(const TConnectionFacts& connection, const THeaderList& headers,
                                   const TAddressRanges& trustedProxies) {
    const TClientAddress direct{connection.hostHeader, connection.localPort, connection.isTls};
    if (!trustedProxies.Contains(connection.peerAddress)) return direct;
    std::optional<std::vector<THop>> hops;
    if (const auto forwarded = JoinedHeader(headers, "Forwarded")) hops = ParseForwarded(*forwarded);
    // Reached when Forwarded is absent or breaks the grammar. A well-formed Forwarded settles the
    // matter even if its hop says nothing of the address, in which case the direct address is
    // returned.
    if (!hops) hops = ParseXForwarded(headers);
    if (hops->empty()) return direct;
    const THop& hop = ChooseHop(*hops, trustedProxies);
    return hop.SaysAnythingOfTheAddress() ? FromHop(hop, connection) : direct;
}

}  // namespace fenk::host
