/*
 * Queues statements and sends them to PostgreSQL in one libpq pipeline, so that many commands
 * share a round trip. Flush sends what Add queued; FlushWith puts a last statement behind it whose
 * result goes to the caller, and can append the waiting read-aheads after that. Send writes all
 * commands and one Sync first, then reads the answers in the order of sending. Texts are prepared
 * once and reused by name until their plan goes stale or ForgetPrepared is called. The first
 * failure of a queued statement is returned, while a read-ahead's failure is kept aside in
 * members.
 */
#include "database/PgPipeline.h"

#include <algorithm>
#include <memory>

namespace fenk::platform {

namespace {

using TResult = TPgResult;

// PostgreSQL refuses a kept plan once a table it reads changed its columns.
bool IsStalePlan(const std::string& sqlState, const std::string& message) {
    // 0A000 stands for unsupported features in general, so the message has to match as well.
    return sqlState == "0A000" &&
           message.find("cached plan must not change result type") != std::string::npos;
}

// The answer to one command of a pipeline: its first result, read to its end.
struct TCommandAnswer {
    bool answered = false;  // false: nothing came, the connection failed
    ExecStatusType status = PGRES_FATAL_ERROR;
    std::string sqlState;
    std::string message;
    long long rows = 0;
};

// keep: where the first result goes when it succeeded.
TCommandAnswer ReadAnswer(PGconn* conn, TPgResult* keep = nullptr) {
    TCommandAnswer answer;
    // In a pipeline a null result ends the answer to one command. Later results are read and
    // dropped, because a leftover would be taken for the answer to the next command.
    while (TResult result{PQgetResult(conn)}) {
        const ExecStatusType status = PQresultStatus(result.get());
        if (answer.answered) continue;
        answer.answered = true;
        answer.status = status;
        // Only a success is moved to keep; after an error the caller's result stays as it was and
        // the answer carries the state and message.
        if (keep && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)) {
            *keep = std::move(result);
            continue;
        }
        if (status == PGRES_FATAL_ERROR) {
            const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
            answer.sqlState = state ? state : "";
            answer.message = PQresultErrorMessage(result.get());
        } else if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            const char* rows = PQcmdTuples(result.get());
            // PQcmdTuples gives the count as text: "3" for an UPDATE of three rows, "" for a
            // command without a count, which becomes 0.
            answer.rows = rows && *rows ? std::atoll(rows) : 0;
        } else if (status == PGRES_PIPELINE_SYNC) {
            // Out of step with what was sent: taken as a failed command.
            answer.status = PGRES_FATAL_ERROR;
            answer.message = "the pipeline's answers came out of order";
            break;
        }
    }
    return answer;
}

// Reads up to the Sync's own answer, so that the session leaves pipeline mode clean.
bool ReadToSync(PGconn* conn) {
    // One null may just close a command's results. A second one without the Sync in between means
    // that it is not coming.
    for (int nulls = 0; nulls < 2;) {
        TResult result{PQgetResult(conn)};
        if (!result) {
            if (PQstatus(conn) == CONNECTION_BAD) return false;
            ++nulls;
            continue;
        }
        if (PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC) return true;
    }
    return false;
}

}  // namespace

// The counters describe queue_ and change with it; DiscardHeld resets them together. NULL values
// add nothing to bytes_.
void TPgPipeline::Add(TQueuedStatement statement) {
    bytes_ += statement.text.size();
    if (statement.noRowError) ++countChecks_;
    for (const auto& value : statement.values) {
        if (!value) continue;
        bytes_ += value->size();
        if (value->size() > largestValue_) largestValue_ = value->size();
    }
    queue_.push_back(std::move(statement));
}

// Leaves prepared_ alone, as dropping queued work does not remove statements from the server's
// session.
void TPgPipeline::Discard() {
    DiscardHeld();
    readAheads_.clear();
    readAheadAnswers_.clear();
    keyAnswers_.clear();
}

// True only while the statement waits in the queue; a statement without a ticket matches no
// number.
bool TPgPipeline::HoldsKeyTicket(unsigned long long ticket) const {
    return std::any_of(queue_.begin(), queue_.end(),
                       [&](const TQueuedStatement& s) { return s.keyTicket == ticket; });
}

// Hands the rows over once: a second call with the same ticket gets null, like a ticket without an
// answer.
TPgResult TPgPipeline::TakeKeyAnswer(unsigned long long ticket) {
    const auto found = keyAnswers_.find(ticket);
    if (found == keyAnswers_.end()) return nullptr;
    TPgResult rows = std::move(found->second);
    keyAnswers_.erase(found);
    return rows;
}

void TPgPipeline::DiscardHeld() {
    queue_.clear();
    bytes_ = 0;
    countChecks_ = 0;
    largestValue_ = 0;
}

// names_ goes on counting, so a text prepared again gets a name this object has not used before.
void TPgPipeline::ForgetPrepared() { prepared_.clear(); }

// A waiting read with the same key is replaced, so each key is queued at most once. The statement
// must have its readAheadKey set.
void TPgPipeline::AddReadAhead(TQueuedStatement statement) {
    DropReadAhead(*statement.readAheadKey);
    readAheads_.push_back(std::move(statement));
}

// With keepReference the reads marked as reference stay; without it all of them go.
void TPgPipeline::DropReadAheads(bool keepReference) {
    std::erase_if(readAheads_, [&](const TQueuedStatement& s) { return !(keepReference && s.reference); });
}

void TPgPipeline::DropReadAhead(const std::string& key) {
    std::erase_if(readAheads_, [&](const TQueuedStatement& s) { return s.readAheadKey == key; });
}

std::vector<TReadAheadAnswer> TPgPipeline::TakeReadAheadAnswers() {
    std::vector<TReadAheadAnswer> answers;
    answers.swap(readAheadAnswers_);
    return answers;
}

std::optional<TPipelineFailure> TPgPipeline::Flush(PGconn* conn) {
    // Nothing is written to none, since no statement counts as the answered one.
    TPgResult none;
    return Send(conn, false, none, {});
}

std::optional<TPipelineFailure> TPgPipeline::FlushWith(PGconn* conn, TQueuedStatement last, TPgResult& answer,
                                                       bool readAheads) {
    queue_.push_back(std::move(last));
    // Without readAheads the waiting reads stay in readAheads_ for a later call.
    std::vector<TQueuedStatement> reads;
    if (readAheads) reads.swap(readAheads_);
    return Send(conn, true, answer, std::move(reads));
}

std::optional<TPipelineFailure> TPgPipeline::Send(PGconn* conn, bool lastAnswered, TPgResult& answer,
                                                  std::vector<TQueuedStatement> readAheads) {
    std::vector<TQueuedStatement> queue;
    // The queue is taken over before anything is sent, so statements of a failed flush are not
    // sent again by the next one.
    queue.swap(queue_);
    DiscardHeld();
    // Read-ahead answers not taken by now are lost. Key answers are kept, because their tickets
    // may be asked for later.
    readAheadAnswers_.clear();
    readAheadFailure_.reset();
    readAheadPlanChanged_ = false;
    if (queue.empty()) return std::nullopt;
    // Fixed before the reads are appended: with three queued statements it is 2, and the reads
    // start at 3.
    const std::size_t answeredIndex = queue.size() - 1;
    for (auto& read : readAheads) queue.push_back(std::move(read));
    // Compares addresses, so it works for references into queue but not for copies of a statement.
    const auto isAnswered = [&](const TQueuedStatement& statement) {
        return lastAnswered && &statement == &queue[answeredIndex];
    };
    const auto lost = [&](const TQueuedStatement& statement) {
        TPipelineFailure failure{statement.context, CallerStepText(statement.callerStep), "", "", true,
                                 std::nullopt,      isAnswered(statement)};
        const char* message = conn ? PQerrorMessage(conn) : nullptr;
        failure.message = message && *message ? message : "the connection to the server was lost";
        return failure;
    };
    if (!conn || PQstatus(conn) != CONNECTION_OK || PQenterPipelineMode(conn) != 1)
        return lost(queue.front());

    struct TSent {
        std::size_t index;
        bool prepare;
        std::string name;
    };
    std::vector<TSent> sent;
    sent.reserve(queue.size() + 8);
    // Lets a text that occurs twice in one pipeline be prepared once and run twice, though the
    // server has not yet confirmed the name.
    std::unordered_map<std::string, std::string> preparing;  // in this pipeline, not yet answered
    // Points into the strings held by queue; a null pointer is sent as SQL NULL.
    std::vector<const char*> pointers;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const TQueuedStatement& statement = queue[i];
        const int count = static_cast<int>(statement.values.size());
        pointers.clear();
        for (const auto& value : statement.values) pointers.push_back(value ? value->c_str() : nullptr);
        if (statement.unprepared) {
            if (PQsendQueryParams(conn, statement.text.c_str(), count, nullptr, pointers.data(), nullptr,
                                  nullptr, 0) != 1)
                return lost(statement);
            sent.push_back({i, false, ""});
            continue;
        }
        std::string name;
        if (auto found = prepared_.find(statement.text); found != prepared_.end()) {
            name = found->second;
        } else if (auto pending = preparing.find(statement.text); pending != preparing.end()) {
            name = pending->second;
        } else {
            // A new number for every Prepare, so a text whose plan went stale does not collide
            // with its old name on the server.
            name = "fenk_pl" + std::to_string(++names_);
            if (PQsendPrepare(conn, name.c_str(), statement.text.c_str(), count, nullptr) != 1)
                return lost(statement);
            preparing.emplace(statement.text, name);
            // A Prepare has an answer of its own, so such a statement takes two entries in sent,
            // both with index i.
            sent.push_back({i, true, name});
        }
        if (PQsendQueryPrepared(conn, name.c_str(), count, pointers.data(), nullptr, nullptr, 0) != 1)
            return lost(statement);
        sent.push_back({i, false, name});
    }
    // Marks the end of the pipeline. After an error the server skips the remaining commands up to
    // this point.
    if (PQpipelineSync(conn) != 1) return lost(queue.front());

    std::optional<TPipelineFailure> failure;
    for (const TSent& s : sent) {
        const TQueuedStatement& statement = queue[s.index];
        const bool readAhead = statement.readAheadKey.has_value();
        const bool keyWanted = statement.keyTicket.has_value();
        // The answer to a Prepare has no rows, so only the run itself is kept.
        const bool keep = !s.prepare && (isAnswered(statement) || readAhead || keyWanted);
        TPgResult rows;
        // Rows of read-aheads and key statements go to a local first, so that they can be dropped
        // after a failure; the answered statement writes straight to the caller's result.
        const TCommandAnswer reply =
            ReadAnswer(conn, keep ? (readAhead || keyWanted ? &rows : &answer) : nullptr);
        if (!reply.answered) {
            // Behind the answered statement: what came before stands, and the
            // next statement meets the lost connection itself.
            if (readAhead && !failure) return std::nullopt;
            if (!failure) failure = lost(statement);
            return failure;
        }
        // Skipped commands still have an answer each, which must be read to keep step with sent.
        if (reply.status == PGRES_PIPELINE_ABORTED) continue;  // an earlier failure decides
        if (reply.status != PGRES_COMMAND_OK && reply.status != PGRES_TUPLES_OK) {
            // A plan gone stale is prepared anew, under a name of its own, next time.
            if (IsStalePlan(reply.sqlState, reply.message)) prepared_.erase(statement.text);
            if (readAhead) {
                if (!failure && !readAheadFailure_) {
                    // A changed table is reported as the query would report it, met alone.
                    readAheadPlanChanged_ = IsStalePlan(reply.sqlState, reply.message);
                    readAheadFailure_ =
                        statement.context + ": " +
                        (readAheadPlanChanged_ ? std::string(kPlanChangedText) : reply.message);
                }
                if (PQstatus(conn) == CONNECTION_BAD) return failure;
                continue;
            }
            // Only the first failure is kept; the loop goes on so that the remaining answers are
            // read.
            if (!failure) {
                failure = TPipelineFailure{statement.context,
                                           CallerStepText(statement.callerStep),
                                           reply.sqlState,
                                           reply.message,
                                           PQstatus(conn) == CONNECTION_BAD,
                                           std::nullopt,
                                           isAnswered(statement)};
            }
            if (PQstatus(conn) == CONNECTION_BAD) return failure;
            continue;
        }
        if (s.prepare) {
            // Remembered only once the server has confirmed it. A Prepare skipped after an error
            // is sent again next time under a new name.
            prepared_.emplace(statement.text, s.name);
        } else if (readAhead) {
            if (!failure)
                readAheadAnswers_.push_back({*statement.readAheadKey, statement.reference, std::move(rows)});
        } else if (keyWanted) {
            // Stored under its ticket until TakeKeyAnswer fetches it, unless a statement before it
            // failed.
            if (!failure) keyAnswers_[*statement.keyTicket] = std::move(rows);
        } else if (statement.noRowError && reply.rows == 0 && !failure) {
            // A statement that changed no row is no error to the server, so the commands behind it
            // have run. The failure is made here and carries noRowError instead of a server
            // message.
            failure = TPipelineFailure{statement.context,    CallerStepText(statement.callerStep), "", "", false,
                                       statement.noRowError, isAnswered(statement)};
        }
    }
    // The session has to be idle and out of pipeline mode for its next user. If that does not work
    // the connection counts as lost, but an earlier failure is still the one returned.
    if (!ReadToSync(conn) || PQexitPipelineMode(conn) != 1) {
        if (!failure) failure = lost(queue.back());
    }
    return failure;
}

}  // namespace fenk::platform
