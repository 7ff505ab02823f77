#include "platform/DbDialect.h"

namespace fenk::platform {

TInsertStatement InsertStatement(TDialect dialect, const std::string& table,
                                 const std::vector<std::string>& columns) {
    std::string names;
    std::string markers;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) {
            names += ", ";
            markers += ", ";
        }
        names += columns[i];
        markers += ":c" + std::to_string(i + 1);
    }
    TInsertStatement out;
    const std::string head = "INSERT INTO " + table;
    switch (dialect) {
        case TDialect::PostgreSQL:
        case TDialect::SQLite:
            out.text = head +
                       (columns.empty() ? " DEFAULT VALUES" : " (" + names + ") VALUES (" + markers + ")") +
                       " RETURNING DNKEY";
            out.keyInResult = true;
            break;
        case TDialect::SqlServer:
            out.text =
                head + (columns.empty() ? " OUTPUT INSERTED.DNKEY DEFAULT VALUES"
                                        : " (" + names + ") OUTPUT INSERTED.DNKEY VALUES (" + markers + ")");
            out.keyInResult = true;
            break;
        case TDialect::Oracle:
            // The ODBC transport has no out-binds for RETURNING INTO: the key
            // is read back as CURRVAL of the column's sequence in this session.
            out.text = head + (columns.empty() ? " (DNKEY) VALUES (DEFAULT)"
                                               : " (" + names + ") VALUES (" + markers + ")");
            out.keyInResult = false;
            break;
    }
    return out;
}

std::string OracleIdentitySequenceQuery() {
    return "SELECT SEQUENCE_NAME FROM USER_TAB_IDENTITY_COLUMNS WHERE TABLE_NAME = UPPER(:tabel) "
           "AND COLUMN_NAME = 'DNKEY'";
}

std::string OracleCurrvalQuery(const std::string& sequence) {
    return "SELECT \"" + sequence + "\".CURRVAL FROM DUAL";
}

std::string BeginTransactionSql(TDialect dialect) {
    switch (dialect) {
        case TDialect::SQLite:
            // Takes the write lock at once, so concurrent messages queue on the
            // busy time-out instead of failing when they upgrade later.
            return "BEGIN IMMEDIATE";
        case TDialect::PostgreSQL:
            return "BEGIN";
        default:
            return {};
    }
}

std::string SavepointSql(TDialect dialect, const std::string& name) {
    return dialect == TDialect::SqlServer ? "SAVE TRANSACTION " + name : "SAVEPOINT " + name;
}

std::string ReleaseSavepointSql(TDialect dialect, const std::string& name) {
    switch (dialect) {
        case TDialect::PostgreSQL:
        case TDialect::SQLite:
            return "RELEASE SAVEPOINT " + name;
        default:
            return {};
    }
}

std::string RollbackToSavepointSql(TDialect dialect, const std::string& name) {
    return dialect == TDialect::SqlServer ? "ROLLBACK TRANSACTION " + name : "ROLLBACK TO SAVEPOINT " + name;
}

std::string CaseCodeLockSql(TDialect dialect) {
    // One bound parameter :mask. Locks held to the end of the transaction that
    // conflict with nothing the transaction itself holds on rows or tables.
    switch (dialect) {
        case TDialect::PostgreSQL:
            // Transaction-scoped advisory lock in a class of its own (the first key).
            return "SELECT pg_advisory_xact_lock(7201, hashtext(:mask))";
        case TDialect::SqlServer:
            return "EXEC sp_getapplock @Resource = :mask, @LockMode = 'Exclusive', "
                   "@LockOwner = 'Transaction', @LockTimeout = -1";
        case TDialect::Oracle:
            // The permit kinds of the mask as lock rows: nothing else of the message locks them.
            return "SELECT DNKEY FROM TBSOORTOMGVERG WHERE DVMASKER = :mask ORDER BY DNKEY FOR UPDATE";
        case TDialect::SQLite:
            return {};  // BEGIN IMMEDIATE already holds the only write lock
    }
    return {};
}

}  // namespace fenk::platform
