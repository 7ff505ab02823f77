/*
 * Streams rows into PostgreSQL through one COPY statement, as tab-separated text or in the binary
 * form. Start brings the session into the copy-in state and fixes the form, the Add calls encode
 * fields into a piece held in memory, EndRow sends that piece once it is large enough, and End
 * sends the remainder and reads the server's verdict. A failed send is only remembered while rows
 * are written; End then aborts the copy and reports it. Failures tell a lost connection apart from
 * a refusal by the server.
 */
#include "database/PgCopy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace fenk::platform {

namespace {

struct TResultFree {
    void operator()(PGresult* result) const { PQclear(result); }
};
using TResult = std::unique_ptr<PGresult, TResultFree>;

// The SQLSTATE field is null when libpq made the error itself, hence the empty string. The texts
// are copied, so the failure outlives the result.
TPgCopyFailure FailureOf(const PGresult* result, PGconn* conn) {
    TPgCopyFailure failure;
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    failure.sqlState = state ? state : "";
    failure.message = PQresultErrorMessage(result);
    failure.connectionLost = PQstatus(conn) == CONNECTION_BAD;
    if (failure.message.empty()) failure.message = "the server refused the copy";
    return failure;
}

}  // namespace

std::optional<TPgCopyFailure> TPgCopy::ColumnTypes(PGconn* conn, const std::string& table,
                                                   const std::vector<std::string>& columns,
                                                   std::vector<unsigned>& types) {
    // Columns without a match keep this 0. A table that to_regclass cannot find yields NULL and so
    // no rows, which leaves every type 0 without a failure.
    types.assign(columns.size(), 0);
    if (!conn || PQstatus(conn) != CONNECTION_OK) {
        TPgCopyFailure failure;
        failure.connectionLost = true;
        failure.message = "the connection to the server was lost";
        return failure;
    }
    const char* values[] = {table.c_str()};
    const TResult answer{PQexecParams(conn,
                                      "select attname, atttypid from pg_attribute where attrelid = "
                                      "to_regclass($1) and attnum > 0 and not attisdropped",
                                      1, nullptr, values, nullptr, nullptr, 0)};
    if (!answer) {
        TPgCopyFailure failure;
        failure.connectionLost = true;
        failure.message = PQerrorMessage(conn);
        return failure;
    }
    if (PQresultStatus(answer.get()) != PGRES_TUPLES_OK) return FailureOf(answer.get(), conn);
    for (int row = 0; row < PQntuples(answer.get()); ++row) {
        const std::string_view name = PQgetvalue(answer.get(), row, 0);
        // The loop does not stop at a match, so a column listed twice gets its type in both
        // places. The sizes are compared first because std::equal reads as many characters from
        // columns[i] as name has.
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (name.size() == columns[i].size() &&
                std::equal(name.begin(), name.end(), columns[i].begin(), [](char a, char b) {
                    // tolower is undefined for negative values, which a plain char above 127 can
                    // be.
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                }))
                types[i] = static_cast<unsigned>(std::strtoul(PQgetvalue(answer.get(), row, 1), nullptr, 10));
        }
    }
    return std::nullopt;
}

// The outcome is dropped, as a destructor has no one to give it to. The connection must still
// exist at this point.
TPgCopy::~TPgCopy() {
    if (open_) End("the copy was abandoned");
}

TPgCopyFailure TPgCopy::Lost() const {
    TPgCopyFailure failure;
    failure.connectionLost = true;
    const char* message = conn_ ? PQerrorMessage(conn_) : nullptr;
    failure.message = message && *message ? message : "the connection to the server was lost";
    return failure;
}

std::optional<TPgCopyFailure> TPgCopy::Start(PGconn* conn, const std::string& statement,
                                             std::optional<int> binaryFields) {
    conn_ = conn;
    // Everything left from an earlier copy is reset, so one object can run several copies in turn.
    piece_.clear();
    // The spare 1024 bytes are for the last row, which may take the piece past kPieceBytes before
    // EndRow sends it.
    piece_.reserve(kPieceBytes + 1024);
    rowStarted_ = false;
    binaryFields_ = binaryFields;
    // The binary form's header: its signature, no flags, no extension.
    if (binaryFields_) piece_.append("PGCOPY\n\xff\r\n\0\0\0\0\0\0\0\0\0", 19);
    bytes_ = 0;
    sendFailed_ = false;
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) return Lost();
    const TResult started{PQexec(conn_, statement.c_str())};
    if (!started) return Lost();
    if (PQresultStatus(started.get()) == PGRES_COPY_IN) {
        open_ = true;
        return std::nullopt;
    }
    // PQexec read the server's answers to their end: the session is idle again.
    TPgCopyFailure failure = FailureOf(started.get(), conn_);
    // A statement that ran but is no COPY FROM STDIN ends without an SQLSTATE, so it gets a
    // message of its own.
    if (PQresultStatus(started.get()) != PGRES_FATAL_ERROR && failure.sqlState.empty())
        failure.message = "the server did not start the copy";
    return failure;
}

// Writes the highest byte first: 258 in 2 bytes has shift 8 giving 1, then shift 0 giving 2.
void TPgCopy::AddBigEndian(unsigned long long value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        piece_.push_back(static_cast<char>(value >> shift));
}

// Runs before each value. In text form it puts a tab in front of all but the first field of a row;
// in binary form it writes the field count once, before the first.
void TPgCopy::Field() {
    if (binaryFields_) {
        // A row begins with its number of fields.
        if (!rowStarted_) AddBigEndian(static_cast<unsigned long long>(*binaryFields_), 2);
    } else if (rowStarted_) {
        piece_ += '\t';
    }
    rowStarted_ = true;
}

// Writes a 4-byte length and then the value: 5 in 4 bytes becomes 00 00 00 04 00 00 00 05. The
// width must be that of the column's type.
void TPgCopy::AddInteger(long long value, int bytes) {
    Field();
    AddBigEndian(static_cast<unsigned long long>(bytes), 4);
    AddBigEndian(static_cast<unsigned long long>(value), bytes);
}

void TPgCopy::AddTimestamp(long long microseconds) { AddInteger(microseconds, 8); }

void TPgCopy::AddText(std::string_view text) {
    Field();
    if (binaryFields_) {
        AddBigEndian(text.size(), 4);
        piece_.append(text);
        return;
    }
    // Stretches without special characters are copied whole, with from at the start of the current
    // one. For a, tab, b it appends "a", then a backslash and "t", then "b".
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char* escaped = c == '\\'   ? "\\\\"
                              : c == '\t' ? "\\t"
                              : c == '\n' ? "\\n"
                              : c == '\r' ? "\\r"
                                          : nullptr;
        if (escaped == nullptr) continue;
        piece_.append(text.substr(from, i - from));
        piece_.append(escaped);
        from = i + 1;
    }
    piece_.append(text.substr(from));
}

void TPgCopy::AddNull() {
    Field();
    if (binaryFields_) {
        AddBigEndian(0xFFFFFFFFull, 4);  // length -1
        return;
    }
    // Written without escaping, which makes it the NULL mark. The same two characters in a text
    // get their backslash doubled by AddText and stay a text.
    piece_ += "\\N";
}

void TPgCopy::EndRow() {
    // The binary form has no row end; the next row's field count follows directly.
    if (!binaryFields_) piece_ += '\n';
    rowStarted_ = false;
    if (piece_.size() >= kPieceBytes) SendPiece();
}

// The piece is emptied even after a failure, so the rows still being written do not pile up in
// memory.
void TPgCopy::SendPiece() {
    bytes_ += piece_.size();
    if (!sendFailed_ && !piece_.empty() &&
        PQputCopyData(conn_, piece_.data(), static_cast<int>(piece_.size())) != 1)
        sendFailed_ = true;
    piece_.clear();
}

std::optional<TPgCopyFailure> TPgCopy::End(const std::optional<std::string>& abortReason) {
    if (!open_) return TPgCopyFailure{"", "no copy was started", PQstatus(conn_) == CONNECTION_BAD};
    // Cleared before anything can return, so the destructor does not end the same copy again.
    open_ = false;
    if (abortReason) {
        // Rows not yet sent are dropped here; those already sent are discarded by the server when
        // the COPY fails.
        piece_.clear();
    } else {
        if (binaryFields_) AddBigEndian(0xFFFFull, 2);  // the trailer: a field count of -1
        SendPiece();
    }
    if (PQstatus(conn_) == CONNECTION_BAD) return Lost();
    // A copy whose rows could not all be sent is ended as failed, so that
    // none of them is stored.
    const bool abort = abortReason.has_value() || sendFailed_;
    const std::string reason = abortReason ? *abortReason : "the rows could not be sent";
    if (PQputCopyEnd(conn_, abort ? reason.c_str() : nullptr) != 1) return Lost();
    std::optional<TPgCopyFailure> failure;
    bool answered = false;
    // Results are read until null, as the session takes no new command before that.
    while (TResult result{PQgetResult(conn_)}) {
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_COPY_IN) {
            // Still copying, which ending it should have ended: end it as failed.
            if (PQputCopyEnd(conn_, "the copy did not end") != 1) return Lost();
            if (!failure) failure = TPgCopyFailure{"", "the copy did not end", false};
            continue;
        }
        if (answered) continue;
        answered = true;
        if (status != PGRES_COMMAND_OK && !failure) failure = FailureOf(result.get(), conn_);
    }
    if (!answered) return Lost();
    if (PQstatus(conn_) == CONNECTION_BAD) {
        if (!failure) return Lost();
        failure->connectionLost = true;
        return failure;
    }
    // An aborted copy is reported as a failure even if the server's answer held no error.
    if (!failure && abort) failure = TPgCopyFailure{"", reason, false};
    return failure;
}

}  // namespace fenk::platform
