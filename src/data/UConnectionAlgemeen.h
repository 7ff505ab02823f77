#pragma once
#include <string>
#include <vector>

#include "infrastructure/UConfiguratie.h"
#include "platform/DatabaseConnection.h"

namespace fenk {

// Database kind from the Driver text; "SQLite" (4) is an addition of this port.
enum class DatabaseVendor : signed char {
    Unknown = -1, OracleTns = 0, OracleNet = 1, SqlServer = 2, PostgreSQL = 3, SQLite = 4
};

DatabaseVendor VendorFromDriver(std::string_view driver);
DatabaseVendor CurrentVendor();
void SetCurrentVendor(DatabaseVendor vendor);

// The parameter list of the connection component, as the platform would hand
// it to its driver layer ("Name=Value" lines).
struct TConnectionParams {
    std::vector<std::string> lines;
    std::string Value(std::string_view name) const;
    void Set(std::string_view name, std::string_view value);
};
TConnectionParams DesignTimeParams();
// The "DataBase" value composed per vendor.
std::string ComposeDataBaseValue(DatabaseVendor vendor, const TWebService& service);
// The SOCI settings reaching the vendor with the given user name.
platform::TConnectionSettings BuildConnectionSettings(DatabaseVendor vendor, const TWebService& service,
                                                      const std::string& userName);

// Opens the connection for the service entry: two attempts (user as written,
// then decoded). True when open.
bool OpenDatabase(platform::TDatabaseConnection& connection, const TWebService& service);

}  // namespace fenk
