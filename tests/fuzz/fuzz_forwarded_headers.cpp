// The address clients use, decided from the connection and the forwarding
// headers: from a peer that is no trusted proxy the headers change nothing,
// and from a trusted one only what is a scheme, host name and port is taken.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "ForwardedHeaders.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool Same(const fenk::host::TClientAddress& a, const fenk::host::TClientAddress& b) {
    return a.host == b.host && a.port == b.port && a.https == b.https;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fenk::host;
    static const auto trusted = *fenk::TAddressRanges::Parse("10.0.0.0/8, ::1", nullptr);
    static const char* const kNames[] = {"Forwarded",        "X-Forwarded-Proto", "X-Forwarded-Host",
                                         "X-Forwarded-Port", "X-Forwarded-For",   "Host"};
    FuzzedDataProvider input(data, size);
    TConnectionFacts connection;
    connection.peerAddress = input.ConsumeBool() ? "10.1.2.3" : "192.0.2.7";
    connection.hostHeader = input.ConsumeRandomLengthString(64);
    connection.localPort = input.ConsumeIntegral<unsigned short>();
    connection.isTls = input.ConsumeBool();
    THeaderList headers;
    while (input.remaining_bytes() > 0 && headers.size() < 16) {
        const char* name = kNames[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kNames) - 1)];
        headers.emplace_back(name, input.ConsumeRandomLengthString(256));
    }

    const TClientAddress direct = DecideClientAddress(connection, {}, trusted);
    const TClientAddress decided = DecideClientAddress(connection, headers, trusted);
    if (!trusted.Contains(connection.peerAddress)) Check(Same(decided, direct));
    // Whatever came from a header is one host name: nothing that could end a
    // line or an attribute in the WSDL that writes it.
    if (decided.host != connection.hostHeader) {
        for (unsigned char c : decided.host) Check(c > 0x20 && c != 0x7F && c != '"' && c != '<' && c != '/');
    }
    if (decided.https && !connection.isTls) Check(trusted.Contains(connection.peerAddress));
    return 0;
}
