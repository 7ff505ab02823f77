// The client address behind reverse proxies: which forwarded headers count, from whom.
#include <gtest/gtest.h>

#include "ForwardedHeaders.h"

namespace fenk::host {
namespace {

// A table of cases drives one decision: given the connecting peer and the headers it sent, which
// host, port and scheme did the client use. All cases in the table share the connection values
// svc.local:8080, port 8080 and plain http, so a result that differs from those came from the
// headers. A second test gives no trusted ranges and expects the connection's own values back.
struct Case {
    const char* name;
    const char* peer;
    // An entry per header line, so a name may occur twice; repeated Forwarded lines are read as
    // one list in order.
    THeaderList headers;
    // A forwarded host loses its port, while the connection's own host text keeps it, as in
    // "svc.local:8080".
    const char* host;
    unsigned short port;
    bool https;
};

TEST(ForwardedHeaders, DecideTheClientAddressOnlyForTrustedPeers) {
    std::string error;
    const auto trusted = TAddressRanges::Parse("127.0.0.1, 10.0.0.0/8", &error);
    ASSERT_TRUE(trusted) << error;
    const Case cases[] = {
        {"no headers", "127.0.0.1", {}, "svc.local:8080", 8080, false},
        {"x-forwarded proto and host",
         "127.0.0.1",
         {{"X-Forwarded-Proto", "https"}, {"X-Forwarded-Host", "olo.gemeente.nl"}},
         "olo.gemeente.nl",
         443,
         true},
        {"port in the forwarded host",
         "127.0.0.1",
         {{"X-Forwarded-Proto", "https"}, {"X-Forwarded-Host", "olo.gemeente.nl:8443"}},
         "olo.gemeente.nl",
         8443,
         true},
        {"x-forwarded-port",
         "127.0.0.1",
         {{"x-forwarded-proto", "HTTPS"},
          {"x-forwarded-host", "olo.gemeente.nl"},
          {"X-Forwarded-Port", "9443"}},
         "olo.gemeente.nl",
         9443,
         true},
        {"plain http default port",
         "127.0.0.1",
         {{"Forwarded", "proto=http;host=olo.gemeente.nl"}},
         "olo.gemeente.nl",
         80,
         false},
        {"forwarded wins",
         "127.0.0.1",
         {{"X-Forwarded-Proto", "http"},
          {"X-Forwarded-Host", "other.example"},
          {"Forwarded", "for=192.0.2.60;proto=https;host=olo.gemeente.nl"}},
         "olo.gemeente.nl",
         443,
         true},
        {"quoted values",
         "127.0.0.1",
         {{"Forwarded", "For=\"[2001:db8::1]:4711\";Host=\"olo.gemeente.nl:9443\";Proto=https"}},
         "olo.gemeente.nl",
         9443,
         true},
        {"right-most hop a trusted proxy did not add",
         "127.0.0.1",
         {{"Forwarded",
           "for=6.6.6.6;host=evil.example;proto=http, for=198.51.100.7;host=olo.gemeente.nl;proto=https"}},
         "olo.gemeente.nl",
         443,
         true},
        {"hops of trusted proxies are passed over",
         "127.0.0.1",
         {{"Forwarded", "for=198.51.100.7;host=olo.gemeente.nl;proto=https"},
          {"Forwarded", "for=10.1.2.3;host=inner.local;proto=http"}},
         "olo.gemeente.nl",
         443,
         true},
        {"x-forwarded lists aligned at the right",
         "127.0.0.1",
         {{"X-Forwarded-For", "6.6.6.6, 198.51.100.7, 10.0.0.5"},
          {"X-Forwarded-Host", "evil.example, olo.gemeente.nl, inner.local"},
          {"X-Forwarded-Proto", "http, https, http"}},
         "olo.gemeente.nl",
         443,
         true},
        {"a host that is no host name is ignored",
         "127.0.0.1",
         {{"X-Forwarded-Proto", "https"}, {"X-Forwarded-Host", "evil.example/<script>"}},
         "svc.local:8080",
         443,
         true},
        {"a scheme that is none is ignored",
         "127.0.0.1",
         {{"X-Forwarded-Proto", "gopher"}, {"X-Forwarded-Host", "olo.gemeente.nl"}},
         "olo.gemeente.nl",
         80,
         false},
        {"malformed Forwarded falls back to X-Forwarded",
         "127.0.0.1",
         {{"Forwarded", "for=1.2.3.4;proto"}, {"X-Forwarded-Proto", "https"}},
         "svc.local:8080",
         443,
         true},
        {"untrusted peer",
         "192.0.2.9",
         {{"Forwarded", "proto=https;host=olo.gemeente.nl"}, {"X-Forwarded-Host", "olo.gemeente.nl"}},
         "svc.local:8080",
         8080,
         false},
        {"IPv4-mapped trusted peer",
         "::ffff:10.9.8.7",
         {{"X-Forwarded-Host", "olo.gemeente.nl:8081"}},
         "olo.gemeente.nl",
         8081,
         false},
    };
    for (const Case& c : cases) {
        // The trace adds the case name to any failure below, which would otherwise show only the
        // values.
        SCOPED_TRACE(c.name);
        const auto address =
            DecideClientAddress({c.peer, "svc.local:8080", 8080, false}, c.headers, *trusted);
        EXPECT_EQ(address.host, c.host);
        EXPECT_EQ(address.port, c.port);
        EXPECT_EQ(address.https, c.https);
    }
}

// A default TAddressRanges trusts nobody, not even loopback. The headers contradict the connection
// in both scheme and host, so using either one would show.
TEST(ForwardedHeaders, WithoutTrustedProxiesTheConnectionDecides) {
    const THeaderList headers{{"X-Forwarded-Proto", "http"}, {"X-Forwarded-Host", "olo.gemeente.nl"}};
    const auto address =
        DecideClientAddress({"127.0.0.1", "svc.local", 8443, true}, headers, TAddressRanges());
    EXPECT_EQ(address.host, "svc.local");
    EXPECT_EQ(address.port, 8443);
    EXPECT_TRUE(address.https);
}

}  // namespace
}  // namespace fenk::host
