/*
 * Builds the outcome of a message as either a result code or a database failure; failure_ being
 * set decides which one it is, and the accessors check it first.
 */
#include "olo/MessageOutcome.h"

#include <stdexcept>

namespace fenk {

TMessageOutcome TMessageOutcome::Of(TOutcome outcome) {
    TMessageOutcome result;
    result.code_ = ResultCodeOf(outcome);
    result.outcome_ = outcome;
    return result;
}

TMessageOutcome TMessageOutcome::Result(int code) {
    TMessageOutcome outcome;
    outcome.code_ = code;
    return outcome;
}

TMessageOutcome TMessageOutcome::DatabaseFailure(TDatabaseFailure failure) {
    TMessageOutcome outcome;
    outcome.failure_ = std::move(failure);
    return outcome;
}

int TMessageOutcome::Code() const {
    // On a failure code_ still holds its initial 0, which must not pass for a real result code.
    if (failure_) throw std::logic_error("a database failure has no result code: " + Text());
    return code_;
}

const TDatabaseFailure& TMessageOutcome::Failure() const {
    if (!failure_) throw std::logic_error("result " + std::to_string(code_) + " is no database failure");
    return *failure_;
}

std::string TMessageOutcome::Text() const {
    if (!failure_) return std::to_string(code_);
    return "databasefout bij '" + failure_->step + "': " + failure_->error;
}

}  // namespace fenk
