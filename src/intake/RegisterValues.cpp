/*
 * Converts a database value by testing which type it holds, so callers get the same result whether
 * a column came back as a number, a text or a date. Null and types a function does not handle give
 * an empty value instead of an error. RegisterResult builds on RegisterNumber, and RegisterFlag on
 * RegisterText.
 */
#include "intake/RegisterValues.h"

#include <stdexcept>

namespace fenk {

std::string RegisterText(const platform::TDbValue& value) {
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    if (const auto* n = std::get_if<long long>(&value)) return std::to_string(*n);
    // The fraction is dropped, so 12.0 reads as "12" and not "12.000000".
    if (const auto* d = std::get_if<double>(&value)) return std::to_string(static_cast<long long>(*d));
    if (const auto* t = std::get_if<TDateTime>(&value)) return t->ToSql();
    return std::string();
}

std::optional<long long> RegisterNumber(const platform::TDbValue& value) {
    if (const auto* n = std::get_if<long long>(&value)) return *n;
    if (const auto* d = std::get_if<double>(&value)) return static_cast<long long>(*d);
    if (const auto* s = std::get_if<std::string>(&value)) {
        try {
            // stoll reads the leading number and ignores what follows: "300 x" gives 300, while ""
            // and "x" throw.
            return std::stoll(*s);
        } catch (const std::logic_error&) {  // not a number, or out of range
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<int> RegisterResult(const platform::TDbValue& value) {
    const auto number = RegisterNumber(value);
    return number ? std::optional<int>(static_cast<int>(*number)) : std::nullopt;
}

TDateTime RegisterDate(const platform::TDbValue& value) {
    if (const auto* t = std::get_if<TDateTime>(&value)) return *t;
    if (const auto* s = std::get_if<std::string>(&value)) return TDateTime::Parse(*s).value_or(TDateTime());
    return TDateTime();
}

bool RegisterFlag(const platform::TDbValue& value) { return RegisterText(value).starts_with("T"); }

}  // namespace fenk
