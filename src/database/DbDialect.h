#pragma once
// What differs between the database kinds in statement text: the read-back
// of an inserted key, savepoints, transaction start and the case-code lock.
#include <string>
#include <vector>

#include "database/DbKinds.h"

namespace fenk::platform {

struct TInsertStatement {
    std::string text;          // ":c1".. markers, one per column, in order
    bool keyInResult = false;  // the statement itself yields the new DNKEY
};
TInsertStatement InsertStatement(TDialect dialect, const std::string& table,
                                 const std::vector<std::string>& columns);

// Oracle: identity column of DNKEY, read back through its session-local CURRVAL.
std::string OracleIdentitySequenceQuery();  // one param ":tabel"
std::string OracleCurrvalQuery(const std::string& sequence);

std::string BeginTransactionSql(TDialect dialect);  // empty: the transport's own begin
std::string SavepointSql(TDialect dialect, const std::string& name);
std::string ReleaseSavepointSql(TDialect dialect, const std::string& name);  // empty: nothing to release
std::string RollbackToSavepointSql(TDialect dialect, const std::string& name);
// One lock for every case code, whatever the mask: masks can share a code
// space (OLO-R with five digits and OLO-R0 with four both make OLO-R00001).
std::string CaseCodeLockSql(TDialect dialect);  // no params; empty: no statement needed
// The highest value of column among the rows fromWhere selects (" from T
// where ..."), as one row with the column alias, or none. Where the dialect
// can say "first row" it reads one index entry from the top, whatever the
// planner's statistics say: a max() over a range with an equality before it
// can be planned as a scan of the whole range, and this one is read under
// the case-code lock.
std::string HighestValueQuery(TDialect dialect, const std::string& column, const std::string& alias,
                              const std::string& fromWhere);

}  // namespace fenk::platform
