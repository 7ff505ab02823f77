/*
 * Tests whether an address lies in one of a set of configured ranges. ParseIpAddress brings IPv4
 * and IPv6 to the same 16 bytes, Parse stores each entry in that form with a prefix length counted
 * over 128 bits, and Contains compares the leading bits, so one loop serves both families. An
 * empty list contains no address.
 */
#include "infrastructure/AddressRanges.h"

#include <arpa/inet.h>

#include <cstring>

namespace fenk {

std::optional<std::array<unsigned char, 16>> ParseIpAddress(std::string_view text, bool* isV4) {
    // inet_pton reads up to a NUL: "10.0.0.1\0anything" would be 10.0.0.1.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    std::string value(text);
    // Brackets as in [::1] come off first, since inet_pton does not take them.
    if (value.size() > 2 && value.front() == '[' && value.back() == ']') value = value.substr(1, value.size() - 2);
    std::array<unsigned char, 16> bytes{};
    in_addr v4{};
    if (inet_pton(AF_INET, value.c_str(), &v4) == 1) {
        bytes[10] = bytes[11] = 0xff;
        std::memcpy(bytes.data() + 12, &v4, 4);
        if (isV4) *isV4 = true;
        return bytes;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, value.c_str(), &v6) == 1) {
        std::memcpy(bytes.data(), &v6, 16);
        if (isV4) *isV4 = false;
        return bytes;
    }
    return std::nullopt;
}

std::optional<TAddressRanges> TAddressRanges::Parse(std::string_view text, std::string* error) {
    TAddressRanges result;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto end = text.find_first_of(",; \t", pos);
        const std::string_view entry = text.substr(pos, end == std::string_view::npos ? end : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        // A comma followed by a space yields an empty entry between the two, which is no error.
        if (entry.empty()) continue;
        const auto slash = entry.find('/');
        bool isV4 = false;
        const auto bytes = ParseIpAddress(entry.substr(0, slash), &isV4);
        unsigned bits = isV4 ? 32 : 128;
        bool ok = bytes.has_value();
        if (ok && slash != std::string_view::npos) {
            const std::string_view prefix = entry.substr(slash + 1);
            // At most three digits, so stoul cannot overflow; a slash with nothing behind it is
            // refused.
            ok = !prefix.empty() && prefix.size() <= 3 &&
                 prefix.find_first_not_of("0123456789") == std::string_view::npos;
            if (ok) {
                const unsigned value = static_cast<unsigned>(std::stoul(std::string(prefix)));
                ok = value <= bits;
                bits = value;
            }
        }
        if (!ok) {
            if (error) *error = "'" + std::string(entry) + "' is no IP address or CIDR range";
            return std::nullopt;
        }
        result.ranges_.push_back({*bytes, isV4 ? bits + 96 : bits});
    }
    return result;
}

TAddressRanges TAddressRanges::Loopback() {
    std::string ignored;
    return *Parse("127.0.0.0/8 ::1", &ignored);
}

bool TAddressRanges::Contains(std::string_view address) const {
    const auto peer = ParseIpAddress(address);
    if (!peer) return false;
    for (const TRange& range : ranges_) {
        unsigned bits = range.prefixBits;
        bool match = true;
        for (std::size_t i = 0; i < 16 && bits > 0 && match; ++i) {
            const unsigned take = bits >= 8 ? 8 : bits;
            const unsigned char mask = static_cast<unsigned char>(0xff << (8 - take));
            match = ((*peer)[i] & mask) == (range.bytes[i] & mask);
            bits -= take;
        }
        if (match) return true;
    }
    return false;
}

}  // namespace fenk
