#pragma once
// The connection component: one SOCI session per data module, with the
// vendor's dialect (key read-back, savepoints, locks) kept apart from the
// transport (native PostgreSQL, native SQLite, ODBC).
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/DbValue.h"

namespace fenk::platform {

enum class TDialect { PostgreSQL, SQLite, SqlServer, Oracle };
enum class TTransport { PostgreSQL, SQLite, Odbc };

// A database error that may reach a caller, a log line or a SOAP fault:
// it names the step, the table and the server's message, never bound values.
class EDatabaseError : public std::runtime_error {
public:
    enum class Kind { Data, Constraint, Connection, Deadlock, Other };
    EDatabaseError(Kind kind, const std::string& message, bool encoding = false)
        : std::runtime_error(message), kind_(kind), encoding_(encoding) {}
    Kind kind() const { return kind_; }
    // A refused row: the database rejected the values, the session is sound.
    bool IsRefusal() const { return kind_ == Kind::Data || kind_ == Kind::Constraint; }
    // A text held a character the database cannot store (kind Other: it ends the call).
    bool IsEncodingError() const { return encoding_; }

private:
    Kind kind_;
    bool encoding_;
};

// Rows of one statement, as read.
struct TResultColumn {
    std::string name;  // as the database reports it
    enum class Type { Integer, Float, String, DateTime } type = Type::String;
};
struct TResultSet {
    std::vector<TResultColumn> columns;
    std::vector<std::vector<TDbValue>> rows;
};

struct TConnectionSettings {
    TTransport transport = TTransport::SQLite;
    TDialect dialect = TDialect::SQLite;
    std::string connectString;  // SOCI connect string (secret: never logged)
    int busyTimeoutSeconds = 30;
};

class TDatabaseConnection {
public:
    TDatabaseConnection();
    ~TDatabaseConnection();
    TDatabaseConnection(const TDatabaseConnection&) = delete;
    TDatabaseConnection& operator=(const TDatabaseConnection&) = delete;

    // Opens (closing any earlier session); throws EDatabaseError without the connect string.
    void Open(const TConnectionSettings& settings);
    void Close();
    bool Connected() const;
    // Connected and not lost: no statement failed for want of the connection.
    bool Usable() const;
    // Asks the server whether the session still answers (outside a transaction);
    // a session that does not is no longer usable.
    bool Ping();
    // Without a round trip: a native PostgreSQL session, idle, whose server
    // has sent nothing since (a server that ends the session says so and
    // closes it). false where it cannot be told this way: Ping then.
    bool QuietSinceLastUse() const;
    // The server a native PostgreSQL session reached, as host:port (of a
    // host list, the one libpq settled on); empty for other transports.
    std::string ServerAddress() const;
    // Exchanges the sessions (with their prepared statements) of two objects:
    // a pooled session is lent to a data module's connection this way.
    void Swap(TDatabaseConnection& other) noexcept;
    // Statements prepared on this session and kept for reuse.
    std::size_t PreparedStatementCount() const;

    // step: what the caller was doing, for the error text ("open TblTbWorker").
    TResultSet Query(const std::string& sql, const TDbParams& params, const std::string& step);
    // The columns the query gives, as Query reports them; asked of the
    // database once per session and statement text.
    std::vector<TResultColumn> ResultColumns(const std::string& sql, const TDbParams& params,
                                             const std::string& step);
    long long Execute(const std::string& sql, const TDbParams& params,
                      const std::string& step);  // rows affected
    // INSERT INTO table (columns) VALUES (params), returning the DNKEY the database gave the row.
    long long InsertReturningKey(const std::string& table, const TDbParams& columnValues,
                                 const std::string& step);

    // One message, one transaction.
    void BeginTransaction();
    void Commit();  // refuses (rolls back and throws) after an uncontained failure
    void Rollback();
    bool InTransaction() const;
    // Runs a statement whose failure the caller may tolerate. Where a failed
    // statement costs only itself (SQLite, ODBC) nothing more is done. On
    // native PostgreSQL, with savepoints on, fn runs inside a savepoint and a
    // refusal or read error is rolled back to it; with them off (the fast
    // path) a failure loses the transaction and asks for the message to be
    // processed again (ProcessAgainRequested). Connection errors and
    // deadlocks always mark the transaction failed.
    void Guarded(const std::function<void()>& fn);
    void SetSavepointsOnEveryGuard(bool on);
    // The transaction failed in a way that processing the message once more,
    // with savepoints on, mends (a guarded failure on the fast path, a plan
    // that went stale); reset by the next BeginTransaction.
    bool ProcessAgainRequested() const;
    const std::string& ProcessAgainReason() const;  // the failure that asked for it
    // Serialises case-code derivation for one mask across processes until the
    // end of the transaction, without conflicting with its row locks.
    void LockCaseCodes(const std::string& mask);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace fenk::platform
