#pragma once
// Statements of a native PostgreSQL session whose answers nobody waits for,
// held until the next statement that needs an answer (or the commit) and
// then sent together in libpq's pipeline mode: one Sync, one round trip.
#include <libpq-fe.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace fenk::platform {

struct TPgResultFree {
    void operator()(PGresult* result) const { PQclear(result); }
};
using TPgResult = std::unique_ptr<PGresult, TPgResultFree>;

struct TQueuedStatement {
    std::string text;                                // with $1, $2 ... markers
    std::vector<std::optional<std::string>> values;  // as text; nullopt is NULL
    std::string context;                             // step and table, for an error
    // The caller's step when it was queued, shared by the statements of the step.
    std::shared_ptr<const std::string> callerStep;
    // A run that affects no row is a failure with this text (an update of a
    // row that must be there); nullopt when any count will do.
    std::optional<std::string> noRowError;
    // Sent as it is written each time, never prepared (a COMMIT, which a
    // proxy or a log should see as such).
    bool unprepared = false;
    // A read ahead: sent behind the statement the caller waits for, its rows
    // kept under this key for a later query of the same text and values; a
    // failure of it fails nothing else.
    std::optional<std::string> readAheadKey;
    bool reference = false;  // reads only tables the transaction never writes
    // An insert whose answer is the new row's key (RETURNING): its rows are
    // kept under this number when it succeeds, for the caller that asks later.
    std::optional<unsigned long long> keyTicket;
};

// The rows of a read ahead, as the server gave them.
struct TReadAheadAnswer {
    std::string key;
    bool reference = false;
    TPgResult result;
};

// The caller's step a statement was queued in, as an error names it.
inline std::string CallerStepText(const std::shared_ptr<const std::string>& step) {
    return step ? *step : std::string();
}

// What went wrong with the first statement of a flush that failed.
struct TPipelineFailure {
    std::string context;
    std::string callerStep;
    std::string sqlState;  // empty when the connection failed
    std::string message;   // the server's (or libpq's) message, as it gave it
    bool connectionLost = false;
    std::optional<std::string> noRowError;  // set: the statement affected no row
    bool answered = false;                  // the statement whose answer the caller waits for failed
};

class TPgPipeline {
public:
    // Held statements beyond which the caller flushes at once: the answers
    // of a pipeline stay far below a socket buffer, so a blocking send can
    // never wait on a server that waits for its answers to be read, and what
    // is held stays small beside the message (a message of many attachments
    // is sent in pipelines of this size).
    static constexpr std::size_t kMaxStatements = 64;
    static constexpr std::size_t kMaxBytes = 64 * 1024;

    void Add(TQueuedStatement statement);
    bool Empty() const { return queue_.empty(); }
    std::size_t Size() const { return queue_.size(); }
    bool Full() const { return queue_.size() >= kMaxStatements || bytes_ >= kMaxBytes; }
    // A held statement is found to have failed only by its count: the server
    // goes on after it, so nothing that must not run after a failure (a
    // commit) may be sent behind it.
    bool HoldsCountChecks() const { return countChecks_ > 0; }
    // The largest value held since the last flush, in bytes.
    std::size_t LargestValue() const { return largestValue_; }

    // Sends every held statement in one pipeline and reads the answers; the
    // queue is empty afterwards. nullopt when each statement succeeded.
    std::optional<TPipelineFailure> Flush(PGconn* conn);
    // The same with one more statement at the end, whose answer the caller
    // waits for: its result (rows, or the count) is handed back in answer.
    // With readAheads, the reads ahead go behind it, and their rows are kept.
    std::optional<TPipelineFailure> FlushWith(PGconn* conn, TQueuedStatement last, TPgResult& answer,
                                              bool readAheads = false);
    // Reads whose rows a later step will want, held until the next FlushWith
    // that takes them; dropped by keep when it says no.
    void AddReadAhead(TQueuedStatement statement);
    bool HoldsReadAheads() const { return !readAheads_.empty(); }
    void DropReadAheads(bool keepReference);
    void DropReadAhead(const std::string& key);
    // The rows of the reads ahead of the last flush; the list is empty afterwards.
    std::vector<TReadAheadAnswer> TakeReadAheadAnswers();
    // Why a read ahead of the last flush failed (its transaction is then
    // lost), or nullopt; set back by the next flush. A lost connection is
    // left for the next statement to meet, as it would have met it.
    const std::optional<std::string>& ReadAheadFailure() const { return readAheadFailure_; }
    // That failure was a table changed under the read's prepared statement.
    bool ReadAheadPlanChanged() const { return readAheadPlanChanged_; }
    // How a table changed under a prepared statement is told, after the statement's step.
    static constexpr const char* kPlanChangedText = "the table changed under a prepared statement";
    // Whether the insert of this key ticket is held, not yet sent.
    bool HoldsKeyTicket(unsigned long long ticket) const;
    // The rows an insert of a key ticket answered, taken once; empty when
    // it was not answered (not sent yet, refused, or behind a failure).
    TPgResult TakeKeyAnswer(unsigned long long ticket);
    // The transaction ended without them: nothing is sent.
    void Discard();  // the reads ahead and the kept keys too
    // The session is new or gone: its prepared statements with it.
    void ForgetPrepared();

private:
    std::optional<TPipelineFailure> Send(PGconn* conn, bool lastAnswered, TPgResult& answer,
                                         std::vector<TQueuedStatement> readAheads);
    void DiscardHeld();

    std::vector<TQueuedStatement> queue_;
    std::vector<TQueuedStatement> readAheads_;
    std::vector<TReadAheadAnswer> readAheadAnswers_;
    std::unordered_map<unsigned long long, TPgResult> keyAnswers_;  // by key ticket
    std::optional<std::string> readAheadFailure_;
    bool readAheadPlanChanged_ = false;
    std::size_t bytes_ = 0;
    std::size_t countChecks_ = 0;
    std::size_t largestValue_ = 0;
    // Statement texts prepared on the session, with their names.
    std::unordered_map<std::string, std::string> prepared_;
    unsigned long long names_ = 0;  // prepared names given on the session
};

}  // namespace fenk::platform
