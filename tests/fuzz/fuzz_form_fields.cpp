// The administration page's form fields and tokens: a field encoded and
// parsed again is the field it was, parsing what was parsed and encoded
// again changes nothing, and a token in an Authorization header, bearer or
// basic, is read back as it was sent.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "infrastructure/TextHelpers.h"
#include "intake/BeheerAccess.h"
#include "intake/FormFields.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

std::string Encoded(const fenk::TFormFields& fields) {
    std::string text;
    for (const auto& [name, value] : fields)
        text += (text.empty() ? "" : "&") + fenk::UrlEncode(name) + "=" + fenk::UrlEncode(value);
    return text;
}

std::string Base64(const std::string& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(value >> 18) & 63];
        out += kAlphabet[(value >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(value >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[value & 63] : '=';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string name = input.ConsumeRandomLengthString(64);
    const std::string value = input.ConsumeRandomLengthString(256);
    const std::string text = input.ConsumeRemainingBytesAsString();

    if (!name.empty()) {
        const fenk::TFormFields one =
            fenk::ParseFormFields(fenk::UrlEncode(name) + "=" + fenk::UrlEncode(value));
        Check(one.size() == 1 && one[0].first == name && one[0].second == value);
        Check(fenk::FormValue(one, name) == value);
    }
    const fenk::TFormFields parsed = fenk::ParseFormFields(text);
    Check(fenk::ParseFormFields(Encoded(parsed)) == parsed);

    // Tokens: what a client sends is what the page compares.
    const std::string token = fenk::Trim(value);
    if (!token.empty() && token == value) {
        Check(fenk::TokenFromAuthorization("Bearer " + token) == token);
        Check(fenk::TokenFromAuthorization("Basic " + Base64(name.substr(0, name.find(':')) + ":" + value)) ==
              value);
    }
    (void)fenk::TokenFromAuthorization(text);
    Check(!fenk::TokensEqual(token, token + "x"));
    Check(fenk::TokensEqual(token, token));
    return 0;
}
