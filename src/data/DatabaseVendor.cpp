/*
 * Maps a driver name, in any letter case, to its vendor and keeps one current vendor for the whole
 * process, which SetCurrentVendor replaces for all threads at once.
 */
#include "data/DatabaseVendor.h"

#include <atomic>

#include "infrastructure/TextHelpers.h"

namespace fenk {

namespace {

// Starts at 0, which is OracleTns and not Unknown (-1), so CurrentVendor answers OracleTns until a
// vendor is set.
std::atomic<signed char> gCurrentVendor{0};

}  // namespace

DatabaseVendor VendorFromDriver(std::string_view driver) {
    if (SameText(driver, "Ora") || SameText(driver, "Ora TNS")) return DatabaseVendor::OracleTns;
    if (SameText(driver, "Ora NET")) return DatabaseVendor::OracleNet;
    if (SameText(driver, "sql") || SameText(driver, "MSS")) return DatabaseVendor::SqlServer;
    if (SameText(driver, "PGS")) return DatabaseVendor::PostgreSQL;
    if (SameText(driver, "SQLite")) return DatabaseVendor::SQLite;
    return DatabaseVendor::Unknown;
}

DatabaseVendor CurrentVendor() { return static_cast<DatabaseVendor>(gCurrentVendor.load()); }
void SetCurrentVendor(DatabaseVendor vendor) { gCurrentVendor.store(static_cast<signed char>(vendor)); }

}  // namespace fenk
