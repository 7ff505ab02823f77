#pragma once
// Rows sent to one table of a native PostgreSQL session with COPY ... FROM
// STDIN, in COPY's text form or its binary form: the server takes them as one
// statement, without parsing, planning and answering an INSERT per row (and,
// in the binary form, without reading each value from its text). The rows are sent in
// pieces of about kPieceBytes as they are written, so what is held stays
// small beside the rows, and libpq's send buffer no larger than a pipeline's.
#include <libpq-fe.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenk::platform {

// What went wrong with a copy.
struct TPgCopyFailure {
    std::string sqlState;  // empty when the connection failed
    std::string message;   // the server's (or libpq's) message, as it gave it
    bool connectionLost = false;
};

class TPgCopy {
public:
    // The type oids of these columns of table (names as written, letter case
    // ignored), in their order; the oid 0 for a column not found. Asked of
    // the server on conn (one round trip); a failure when it cannot answer.
    static std::optional<TPgCopyFailure> ColumnTypes(PGconn* conn, const std::string& table,
                                                     const std::vector<std::string>& columns,
                                                     std::vector<unsigned>& types);

    static constexpr std::size_t kPieceBytes = 32 * 1024;

    TPgCopy() = default;
    TPgCopy(const TPgCopy&) = delete;
    TPgCopy& operator=(const TPgCopy&) = delete;
    // A copy started and not ended is ended as failed: the session is left idle.
    ~TPgCopy();

    // Sends statement (a COPY ... FROM STDIN, WITH (FORMAT binary) for
    // binaryFields) on conn, outside pipeline mode; nullopt when the server
    // waits for rows. binaryFields: the fields of every row, in binary form.
    std::optional<TPgCopyFailure> Start(PGconn* conn, const std::string& statement,
                                        std::optional<int> binaryFields = std::nullopt);

    // One field of the current row. In the text form a text is escaped as
    // COPY wants it (backslash, tab, line feed, carriage return); in the
    // binary form it goes as it is.
    void AddText(std::string_view text);
    void AddNull();
    // Binary form only: an integer of 2, 4 or 8 bytes, and a timestamp as
    // microseconds since 2000-01-01 00:00:00.
    void AddInteger(long long value, int bytes);
    void AddTimestamp(long long microseconds);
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
    void AddBigEndian(unsigned long long value, int bytes);
    void SendPiece();
    TPgCopyFailure Lost() const;

    PGconn* conn_ = nullptr;
    bool open_ = false;  // started, not yet ended
    std::string piece_;
    bool rowStarted_ = false;
    std::optional<int> binaryFields_;
    std::size_t bytes_ = 0;
    // Sending failed (the connection, or the server refused the copy early):
    // nothing more is sent, End reads why.
    bool sendFailed_ = false;
};

}  // namespace fenk::platform
