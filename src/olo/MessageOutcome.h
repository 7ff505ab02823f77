#pragma once
// What processing one message came to: a result code for the sender, or a
// failure of the database connection or server, for which no result code
// stands (it says nothing about the message or the settings).
#include <optional>
#include <string>

#include "olo/Outcome.h"

namespace fenk {

struct TDatabaseFailure {
    std::string step;   // what was being done, e.g. "referentiegegevens lezen"
    std::string error;  // the error, naming the statement's table, never bound values
    // The message's transaction had begun: the answer is a SOAP fault, not 200.
    bool transactionStarted = false;
};

class TMessageOutcome {
public:
    static TMessageOutcome Of(TOutcome outcome);
    // A code answered earlier for the same delivery, read back from the register.
    static TMessageOutcome Result(int code);
    static TMessageOutcome DatabaseFailure(TDatabaseFailure failure);

    bool IsDatabaseFailure() const { return failure_.has_value(); }
    // The outcome that decided the answer; nullopt for an answer read back and for a database failure.
    std::optional<TOutcome> Outcome() const { return outcome_; }
    // The result code; std::logic_error for a database failure, which has none.
    int Code() const;
    // The failure; std::logic_error for a result code.
    const TDatabaseFailure& Failure() const;
    // A result code equal to code (never a database failure).
    bool Is(int code) const { return !failure_ && code_ == code; }
    // For logs and test messages: the code, or "databasefout bij '<step>': <error>".
    std::string Text() const;

private:
    int code_ = 0;
    std::optional<TOutcome> outcome_;
    std::optional<TDatabaseFailure> failure_;
};

}  // namespace fenk
