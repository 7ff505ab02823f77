#include "database/DbDialect.h"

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
    // Held to the end of the transaction; conflicts with nothing the message's
    // transactions hold on rows or tables, so waiting for it cannot deadlock.
    switch (dialect) {
        case TDialect::PostgreSQL:
            // Transaction-scoped advisory lock: class 7201, key 0.
            return "SELECT pg_advisory_xact_lock(7201, 0)";
        case TDialect::SqlServer:
            // sp_getapplock answers a refusal (deadlock victim, cancelled) with a
            // negative status, not an error: raise it, or the code would be derived unlocked.
            return "DECLARE @granted INT; "
                   "EXEC @granted = sp_getapplock @Resource = 'fenk-case-codes', @LockMode = 'Exclusive', "
                   "@LockOwner = 'Transaction', @LockTimeout = -1; "
                   "IF @granted < 0 "
                   "RAISERROR('case-code lock not granted: sp_getapplock returned %d', 16, 1, @granted)";
        case TDialect::Oracle:
            // The permit kind of the lowest key as the one lock row: the message
            // only reads permit kinds, and the kind of "Onbekende vergunning"
            // guarantees the table a row. (DBMS_LOCK would need a grant an
            // installation need not have given.)
            return "SELECT DNKEY FROM TBSOORTOMGVERG WHERE DNKEY = (SELECT MIN(DNKEY) FROM TBSOORTOMGVERG) "
                   "FOR UPDATE";
        case TDialect::SQLite:
            return {};  // BEGIN IMMEDIATE already holds the only write lock
    }
    return {};
}

std::string HighestValueQuery(TDialect dialect, const std::string& column, const std::string& alias,
                              const std::string& fromWhere) {
    switch (dialect) {
        case TDialect::PostgreSQL:
        case TDialect::SQLite:
            return "select " + column + " as " + alias + fromWhere + " order by " + column + " desc limit 1";
        case TDialect::SqlServer:
        case TDialect::Oracle:
            break;  // their planners read max() of an index from its end
    }
    return "select max(" + column + ") as " + alias + fromWhere;
}

}  // namespace fenk::platform
