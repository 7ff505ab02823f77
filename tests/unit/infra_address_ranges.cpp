/*
 * Parses lists of addresses and ranges with TAddressRanges and checks which peers fall inside, and
 * which entries are refused. The lists mix commas, semicolons and blanks as separators.
 */
#include <gtest/gtest.h>

#include "infrastructure/AddressRanges.h"

namespace fenk {
namespace {

TEST(AddressRanges, MatchesAddressesAndRanges) {
    std::string error;
    const auto ranges = TAddressRanges::Parse("127.0.0.1, 10.1.0.0/16; ::1 2001:db8::/32", &error);
    ASSERT_TRUE(ranges) << error;
    const struct {
        const char* peer;
        bool inside;
    } cases[] = {
        {"127.0.0.1", true},      {"127.0.0.2", false},     {"10.1.255.3", true},
        {"10.2.0.1", false},      {"::1", true},            {"::ffff:10.1.2.3", true},
        {"2001:db8:1::5", true},  {"2001:db9::1", false},   {"not-an-address", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ranges->Contains(c.peer), c.inside) << c.peer;
    // Text after a NUL is no part of an address that could be overlooked.
    EXPECT_FALSE(ranges->Contains(std::string_view("127.0.0.1\0.9", 13)));
    EXPECT_FALSE(ParseIpAddress(std::string_view("::1\0", 4)));
    EXPECT_TRUE(TAddressRanges::Loopback().Contains("127.8.9.10"));
    EXPECT_FALSE(TAddressRanges::Loopback().Contains("192.0.2.1"));
}

TEST(AddressRanges, RefusesEntriesThatAreNoAddress) {
    for (const char* text : {"10.0.0.0/33", "::1/129", "host.example", "10.0.0.0/", "1.2.3.4/x"}) {
        std::string error;
        EXPECT_FALSE(TAddressRanges::Parse(text, &error)) << text;
        // The quote mark shows that the message cites the refused entry.
        EXPECT_NE(error.find('\''), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace fenk
