#pragma once
// A list of IP addresses and CIDR ranges from a setting, and the test whether
// a peer's address lies in one of them.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenk {

class TAddressRanges {
public:
    // Parses "127.0.0.1, ::1, 10.0.0.0/8" (commas, semicolons or spaces between
    // entries). false with *error naming the entry that is not an address or range.
    static std::optional<TAddressRanges> Parse(std::string_view text, std::string* error);
    static TAddressRanges Loopback();  // 127.0.0.0/8 and ::1

    // An IPv4-mapped IPv6 peer (::ffff:a.b.c.d) matches IPv4 ranges.
    bool Contains(std::string_view address) const;
    bool Empty() const { return ranges_.empty(); }

private:
    struct TRange {
        std::array<unsigned char, 16> bytes{};  // IPv4 as IPv4-mapped IPv6
        unsigned prefixBits = 128;
    };
    std::vector<TRange> ranges_;
};

// The address as 16 bytes (IPv4 mapped into IPv6); nullopt when it is no address.
std::optional<std::array<unsigned char, 16>> ParseIpAddress(std::string_view text, bool* isV4 = nullptr);

}  // namespace fenk
