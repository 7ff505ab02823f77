#pragma once
// The connection component: one SOCI session per data module, with the
// vendor's dialect (key read-back, savepoints, locks) kept apart from the
// transport (native PostgreSQL, native SQLite, ODBC).
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/DbKinds.h"
#include "database/DbValue.h"

namespace fenk::platform {

// A database error that may reach a caller, a log line or a SOAP fault:
// it names the step, the table and the server's message, never bound values.
class EDatabaseError : public std::runtime_error {
public:
    // Connection: the connection is lost or cannot be had, or the server is
    // shutting down or out of resources; Deadlock: the server gave up the
    // transaction for another's sake (deadlock, serialisation, a database
    // busy past its time-out); Timeout: a statement ran out of its time.
    enum class Kind { Data, Constraint, Connection, Deadlock, Timeout, Other };
    EDatabaseError(Kind kind, const std::string& message, bool encoding = false)
        : std::runtime_error(message), kind_(kind), encoding_(encoding) {}
    // A statement sent with others failed: callerStep is the step that sent it.
    EDatabaseError(Kind kind, const std::string& message, bool encoding, std::string callerStep)
        : std::runtime_error(message), kind_(kind), encoding_(encoding), callerStep_(std::move(callerStep)) {}
    // The same error with a text that says more (the caller's step and input).
    EDatabaseError(const EDatabaseError& cause, const std::string& message)
        : std::runtime_error(message),
          kind_(cause.kind_),
          encoding_(cause.encoding_),
          callerStep_(cause.callerStep_) {}
    Kind kind() const { return kind_; }
    // The step of the caller that sent the failed statement, where it was sent
    // with others and failed later, in another step; else empty.
    const std::string& CallerStep() const { return callerStep_; }
    // A refused row: the database rejected the values, the session is sound.
    bool IsRefusal() const { return kind_ == Kind::Data || kind_ == Kind::Constraint; }
    // The connection or the server failed: no answer about the message or the
    // settings can be drawn from it (a lookup that fails so found nothing).
    bool IsDatabaseFailure() const {
        return kind_ == Kind::Connection || kind_ == Kind::Deadlock || kind_ == Kind::Timeout;
    }
    // A text held a character the database cannot store (kind Other: it ends the call).
    bool IsEncodingError() const { return encoding_; }

private:
    Kind kind_;
    bool encoding_;
    std::string callerStep_;
};

// Why the open transaction asks for its message to be processed again.
enum class TProcessAgainCause {
    FailedWithoutSavepoint,  // a statement failed where no savepoint could contain it
    PlanChanged,             // a table changed under a prepared statement (all are prepared anew)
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

// The key the database gave, or is to give, an inserted row
// (TDatabaseConnection::InsertHoldingKey).
struct THeldKey {
    std::optional<long long> value;  // known: the insert ran at once, or the key was asked for
    unsigned long long ticket = 0;   // else the held insert's, for KeyOf
    std::string context;             // step and table of the insert, for an error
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
    // Whether the session carried large values and its client library still
    // holds buffers of their size: worth closing rather than keeping idle.
    bool BuffersGrown() const;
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
    // A statement whose answer the caller does not wait for. On the fast path
    // of native PostgreSQL (in a transaction, savepoints off) it is held and
    // sent with the others in one round trip before the next statement that
    // needs an answer, or the commit; a failure among them then asks for the
    // message to be processed again (a failure of the connection or server
    // stays one, named with the caller's step of the statement). Elsewhere it
    // runs at once, as Execute. noRowError: a run that affects no row is a
    // refusal (kind Data) with this text.
    void Send(const std::string& sql, const TDbParams& params, const std::string& step,
              const std::optional<std::string>& noRowError = std::nullopt);
    // INSERT INTO table (columns) VALUES (params) without waiting for the key:
    // sent as Send does where it can be; where it runs at once, the key the
    // database gave the row is returned, as InsertReturningKey does.
    std::optional<long long> InsertOrSend(const std::string& table, TDbParams columnValues,
                                          const std::string& step);
    // Whether CopyRows can run now: on the fast path of native PostgreSQL.
    bool CopiesRows() const;
    // Next fills values with the next row's values, one per column, and says
    // false when there are no more rows. Values holds the row before (empty
    // before the first), so what repeats down the rows need not be set again.
    using TRowSource = std::function<bool(std::vector<TDbValue>& values)>;
    // Rows inserted into table with COPY (CopiesRows only): the held
    // statements go first, then the rows as one statement, in order. A row
    // the server refuses fails them all and asks for the message to be
    // processed again, as a held statement's failure does; a failure of the
    // connection or server stays one. A text the database cannot store ends
    // the copy before the server stores any of it.
    void CopyRows(const std::string& table, const std::vector<std::string>& columns, const TRowSource& next,
                  const std::string& step);
    // A query whose rows a later step will want: on the fast path of native
    // PostgreSQL it is sent behind the next statement that needs an answer,
    // and the later Query of the same text and values takes its rows without
    // a round trip of its own. Elsewhere nothing is done, and the later Query
    // runs as always. Rows read ahead are given once and forgotten at any
    // write of the transaction, unless reference says the query reads only
    // tables the transaction never writes; a failure of the read asks for the
    // message to be processed again (where every statement runs at once).
    void ReadAhead(const std::string& sql, const TDbParams& params, const std::string& step,
                   bool reference = false);
    // Outside a transaction the same holds on a native PostgreSQL session: the
    // query goes behind the next query, and its rows are forgotten at any
    // write, at the next BEGIN and by ForgetReadAheads.
    // Whether ReadAhead does anything now (a reader may skip work it only does for it).
    bool ReadsAhead() const;
    // Forgets every read ahead, sent or not: the work they were read for ended.
    void ForgetReadAheads();
    // Sends what is held and reads the answers (one round trip); a failure
    // is raised as the failed statement's own. Every statement that needs an
    // answer, and the commit, does this first.
    void Flush();
    // Statements held now, not yet sent.
    std::size_t HeldStatementCount() const;
    // The step the caller is in (a message's step), kept with each statement
    // held, so that a failure found later names the step that sent it.
    void SetCallerStep(std::string step);
    // Throws the refusal a database that keeps column widths gives when a text
    // is longer than its column. SQLite ignores declared widths, so there this
    // layer checks them (read once per session and table); the other
    // databases refuse such a row themselves.
    void CheckTextWidth(const std::string& table, const std::string& column, const TDbValue& value,
                        const std::string& context);
    // INSERT INTO table (columns) VALUES (params), returning the DNKEY the database gave the row.
    long long InsertReturningKey(const std::string& table, TDbParams columnValues, const std::string& step);
    // The same insert, whose key is asked for only when a later statement
    // needs it. On the fast path of native PostgreSQL it is held as Send
    // holds a statement, and its answer (the key) kept when the held
    // statements go out; a failure of it is raised there, as the failure of
    // a held statement. Elsewhere it runs at once, as InsertReturningKey.
    THeldKey InsertHoldingKey(const std::string& table, TDbParams columnValues, const std::string& step);
    // The key of such an insert: sends what is held first when the insert is
    // still among it. Throws when the insert gave no key or never ran (the
    // transaction failed before it).
    long long KeyOf(THeldKey& key);

    // One message, one transaction.
    void BeginTransaction();
    void Commit();  // refuses (rolls back and throws) after an uncontained failure
    void Rollback();
    bool InTransaction() const;
    // The last transaction's BEGIN reached the server and succeeded. On the
    // fast path of native PostgreSQL the BEGIN is held and sent with the
    // statements after it: until then, and when it failed itself (also after
    // the rollback), a failure is one before the transaction.
    bool TransactionBegun() const;
    TDialect Dialect() const;
    // The first failure of the connection or server in the open transaction,
    // also one a caller tolerated (the commit will be refused for it); reset
    // by BeginTransaction and Rollback.
    const std::optional<EDatabaseError>& TransactionDatabaseFailure() const;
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
    // Why, for the caller that decides whether to process again; nullopt when nothing asked.
    std::optional<TProcessAgainCause> ProcessAgainCause() const;
    // Serialises deriving every case code, of any mask, across processes
    // until the end of the transaction, without conflicting with its row
    // locks. forMask only names the derivation in an error.
    void LockCaseCodes(const std::string& forMask);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace fenk::platform
