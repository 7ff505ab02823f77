#pragma once
// What a delivery came to, as one value, and the one table that says per
// outcome which result code the sender gets, what that code means to an
// operator, what the log says when it is decided and how the metrics count it.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fenk {

enum class TOutcome {
    Processed,
    ConfigurationUnreadable,
    DatabaseUnavailable,  // no session could be had
    DatabaseFailure,      // the connection or server failed: 200 before the transaction, a SOAP fault after
    ContactNotStored,
    DatabaseTooOld,
    EmptyMessage,
    NotWellFormed,
    NoMessageElement,  // no SOAP Body, or its first element is no LVO element
    ElementMissing,    // an element the function needs is missing
    UnknownFunction,
    UnknownPermitKind,
    NoCaseHandler,
    UnknownPreConsultationKind,
    UnknownActivity,
    UnknownParcel,
    NoCaseForFollowUp,
    NoAddressKind,
    NoServiceEntry,
    CheckFailed,  // an unexpected error in the checks
    StoreError,   // an error while storing: answered with a SOAP fault, no code
};

struct TOutcomeInfo {
    TOutcome outcome;
    std::optional<int> code;       // nullopt: the answer is a SOAP fault
    std::string_view meaning;      // what the code means to an operator (the README's table)
    int logLevel;                  // 0: nothing logged where the outcome is decided
    std::string_view logText;      // the line, or its start when a detail follows
    std::string_view metricLabel;  // the result label of olo_messages_total
    std::string_view pageText;     // the meaning in Dutch, as the pages the municipality's staff read show it
};

// Every outcome, in the order of their codes.
std::span<const TOutcomeInfo> Outcomes();
const TOutcomeInfo& Describe(TOutcome outcome);
// The code answered for an outcome; std::logic_error for one answered with a SOAP fault.
int ResultCodeOf(TOutcome outcome);
// The log line of an outcome: its text, then the detail when there is one.
std::string OutcomeLogLine(TOutcome outcome, std::string_view detail = {});

struct TResultCodeInfo {
    int code;
    std::string_view meaning;
    std::string_view pageText;
};
// The codes nb_olo_setolo answers, each once, ascending, with its meaning.
std::span<const TResultCodeInfo> KnownResultCodes();
// The meaning of a code, or nullopt for a code no outcome gives.
std::optional<std::string_view> MeaningOfCode(int code);
// The same in Dutch, for the service page and the administration page.
std::optional<std::string_view> PageTextOfCode(int code);
// The metric label of an answered code: the code, or "other" for a code no outcome gives.
std::string ResultLabelOfCode(int code);
// The metric label of a call that ended in a SOAP fault.
std::string_view FaultResultLabel();

}  // namespace fenk
