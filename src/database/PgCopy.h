#pragma once
// Rows sent to one table of a native PostgreSQL session with COPY ... FROM
// STDIN in COPY's text form: the server takes them as one statement, without
// parsing, planning and answering an INSERT per row. The rows are sent in
// pieces of about kPieceBytes as they are written, so what is held stays
// small beside the rows, and libpq's send buffer no larger than a pipeline's.
#include <libpq-fe.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fenk::platform {

// What went wrong with a copy.
struct TPgCopyFailure {
    std::string sqlState;  // empty when the connection failed
    std::string message;   // the server's (or libpq's) message, as it gave it
    bool connectionLost = false;
};

class TPgCopy {
public:
    static constexpr std::size_t kPieceBytes = 32 * 1024;

    TPgCopy() = default;
    TPgCopy(const TPgCopy&) = delete;
    TPgCopy& operator=(const TPgCopy&) = delete;
    // A copy started and not ended is ended as failed: the session is left idle.
    ~TPgCopy();

    // Sends statement (a COPY ... FROM STDIN) on conn, outside pipeline mode;
    // nullopt when the server waits for rows.
    std::optional<TPgCopyFailure> Start(PGconn* conn, const std::string& statement);

    // One field of the current row; a text is escaped as COPY's text form
    // wants it (backslash, tab, line feed, carriage return).
    void AddText(std::string_view text);
    void AddNull();
    // Ends the row; the rows written are sent once they fill a piece.
    void EndRow();
    // Rows sent so far and held, in bytes of COPY text.
    std::size_t Bytes() const { return bytes_; }

    // Sends the rest and ends the copy, or, with abortReason, ends it as
    // failed (the server then stores none of its rows); reads the server's
    // answer. nullopt when every row was stored.
    std::optional<TPgCopyFailure> End(const std::optional<std::string>& abortReason = std::nullopt);

private:
    void Field();
    void SendPiece();
    TPgCopyFailure Lost() const;

    PGconn* conn_ = nullptr;
    bool open_ = false;  // started, not yet ended
    std::string piece_;
    bool rowStarted_ = false;
    std::size_t bytes_ = 0;
    // Sending failed (the connection, or the server refused the copy early):
    // nothing more is sent, End reads why.
    bool sendFailed_ = false;
};

}  // namespace fenk::platform
