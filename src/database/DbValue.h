#pragma once
// A database value as the datasets hold it.
#include <string>
#include <variant>
#include <vector>

#include "infrastructure/DateTime.h"

namespace fenk::platform {

struct TNull {
    friend bool operator==(TNull, TNull) { return true; }
};
using TDbValue = std::variant<TNull, long long, double, std::string, TDateTime>;

inline bool IsNull(const TDbValue& v) { return std::holds_alternative<TNull>(v); }

// One bound parameter of a statement: ":name" in the statement text.
struct TDbParam {
    std::string name;  // without the colon
    TDbValue value;
};
using TDbParams = std::vector<TDbParam>;

}  // namespace fenk::platform
