#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "data/DatabaseVendor.h"
#include "database/DatabaseConnection.h"
#include "infrastructure/Configuration.h"

namespace fenk {

// The parameter list of the connection component, as the platform would hand
// it to its driver layer ("Name=Value" lines).
struct TConnectionParams {
    std::vector<std::string> lines;
    std::string Value(std::string_view name) const;
    void Set(std::string_view name, std::string_view value);
};
TConnectionParams DesignTimeParams();
// The list after OpenDatabase's steps 3 and 5: replaced per vendor (kept for
// PostgreSQL), DataBase composed, User_Name as written and Password set.
TConnectionParams ConnectionParamsFor(DatabaseVendor vendor, const TWebService& service,
                                      TConnectionParams params);
// An embedded database's path: relative paths are taken from ProgramDir().
std::string SqlitePath(const std::string& database);
// The "DataBase" value composed per vendor.
std::string ComposeDataBaseValue(DatabaseVendor vendor, const TWebService& service);
// The SOCI settings reaching the vendor with the given user name.
platform::TConnectionSettings BuildConnectionSettings(DatabaseVendor vendor, const TWebService& service,
                                                      const std::string& userName);

// Opens the connection for the service entry: two attempts (user as written,
// then decoded). True when open. params, when given, is the component's
// parameter list (design-time list when fresh) and holds the list afterwards.
//
// Reaching the kinds: "PGS" through SOCI's postgresql backend, or through
// ODBC when the entry names an OdbcDriver; "sql"/"MSS" and the Oracle kinds
// through SOCI's odbc backend (default drivers "ODBC Driver 18 for SQL
// Server" and "Oracle 19 ODBC driver"); "SQLite" an embedded file.
bool OpenDatabase(platform::TDatabaseConnection& connection, const TWebService& service,
                  TConnectionParams* params = nullptr);

}  // namespace fenk
