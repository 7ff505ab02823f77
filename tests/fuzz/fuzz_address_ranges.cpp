// Address ranges of the settings (Toegang, TrustedProxies, MetricsAllowFrom):
// a range built from an address contains that address, at every prefix
// length, and an address list contains each address in it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "infrastructure/AddressRanges.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const unsigned prefix = input.ConsumeIntegralInRange<unsigned>(0, 140);
    const std::string address = input.ConsumeRandomLengthString(64);
    const std::string list = input.ConsumeRemainingBytesAsString();

    std::string error;
    const auto ranges = fenk::TAddressRanges::Parse(list, &error);
    if (!ranges) Check(!error.empty());

    bool isV4 = false;
    if (!fenk::ParseIpAddress(address, &isV4)) {
        if (ranges) Check(!ranges->Contains(address));
        return 0;
    }
    if (address.find_first_of(",; \t") != std::string::npos) return 0;  // a list of its own
    const auto alone = fenk::TAddressRanges::Parse(address, &error);
    Check(alone && alone->Contains(address));
    const unsigned bits = isV4 ? 32 : 128;
    const auto range = fenk::TAddressRanges::Parse(address + "/" + std::to_string(prefix), &error);
    if (prefix <= bits) {
        Check(range && range->Contains(address));
    } else {
        Check(!range);
    }
    if (ranges) {
        const auto more = fenk::TAddressRanges::Parse(list + ", " + address, &error);
        Check(more && more->Contains(address));
    }
    return 0;
}
