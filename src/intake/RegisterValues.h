#pragma once
// Values read from the intake register's columns, whatever type the database
// hands them back as (numbers as text through ODBC, dates as text on SQLite).
#include <optional>
#include <string>

#include "infrastructure/DateTime.h"
#include "database/DbValue.h"

namespace fenk {

std::string RegisterText(const platform::TDbValue& value);
std::optional<long long> RegisterNumber(const platform::TDbValue& value);
std::optional<int> RegisterResult(const platform::TDbValue& value);
TDateTime RegisterDate(const platform::TDbValue& value);  // zero when absent
bool RegisterFlag(const platform::TDbValue& value);       // 'T'

}  // namespace fenk
