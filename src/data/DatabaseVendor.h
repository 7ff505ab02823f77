#pragma once
#include <string_view>

namespace fenk {

// Database kind from the Driver text; "SQLite" (4) is an addition of this port.
enum class DatabaseVendor : signed char {
    Unknown = -1,
    OracleTns = 0,
    OracleNet = 1,
    SqlServer = 2,
    PostgreSQL = 3,
    SQLite = 4
};

DatabaseVendor VendorFromDriver(std::string_view driver);
DatabaseVendor CurrentVendor();
void SetCurrentVendor(DatabaseVendor vendor);

}  // namespace fenk
