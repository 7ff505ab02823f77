#include "database/PgCopy.h"

#include <memory>

namespace fenk::platform {

namespace {

struct TResultFree {
    void operator()(PGresult* result) const { PQclear(result); }
};
using TResult = std::unique_ptr<PGresult, TResultFree>;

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

std::optional<TPgCopyFailure> TPgCopy::Start(PGconn* conn, const std::string& statement) {
    conn_ = conn;
    piece_.clear();
    piece_.reserve(kPieceBytes + 1024);
    rowStarted_ = false;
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
    if (PQresultStatus(started.get()) != PGRES_FATAL_ERROR && failure.sqlState.empty())
        failure.message = "the server did not start the copy";
    return failure;
}

void TPgCopy::Field() {
    if (rowStarted_) piece_ += '\t';
    rowStarted_ = true;
}

void TPgCopy::AddText(std::string_view text) {
    Field();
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
    piece_ += "\\N";
}

void TPgCopy::EndRow() {
    piece_ += '\n';
    rowStarted_ = false;
    if (piece_.size() >= kPieceBytes) SendPiece();
}

void TPgCopy::SendPiece() {
    bytes_ += piece_.size();
    if (!sendFailed_ && !piece_.empty() &&
        PQputCopyData(conn_, piece_.data(), static_cast<int>(piece_.size())) != 1)
        sendFailed_ = true;
    piece_.clear();
}

std::optional<TPgCopyFailure> TPgCopy::End(const std::optional<std::string>& abortReason) {
    if (!open_) return TPgCopyFailure{"", "no copy was started", PQstatus(conn_) == CONNECTION_BAD};
    open_ = false;
    if (abortReason) {
        piece_.clear();
    } else {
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
    if (!failure && abort) failure = TPgCopyFailure{"", reason, false};
    return failure;
}

}  // namespace fenk::platform
