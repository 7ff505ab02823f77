#pragma once
#include <string_view>

#include "database/ClientDataSet.h"

namespace fenk {

// Empty text, 0 and 0.0 are stored as NULL.
void SetFieldString(platform::TField& field, std::string_view text);
void SetFieldFloat(platform::TField& field, double value);
void SetFieldInteger(platform::TField& field, long long value);

}  // namespace fenk
