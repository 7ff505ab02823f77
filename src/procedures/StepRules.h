#pragma once
// The rules of steps and deadlines that need no database: term arithmetic,
// the reachable steps of a chain, the next step's deadline and the fatal date.
#include <optional>
#include <string_view>
#include <vector>

#include "infrastructure/DateTime.h"

namespace fenk {

// A count (empty counts as 0) in a two-letter unit: "Da" days, "We" weeks,
// "Ar" working days, "Ma" months, "Kw" quarters, "Ja" years. Any other unit
// adds nothing. The time of day of the base is dropped. A month term that
// would leave the calendar (years 1 to 9999) gives no date (zero), and so does
// any term whose count is absurd: the arithmetic saturates, it never wraps.
TDateTime AddTerm(TDateTime base, long long count, std::string_view unit);

// One row of a chain selection: its step number and its calculated next step.
struct TStepLink {
    long long number = 0;
    long long next = 0;
};
// Step numbers reachable along the chain, in one pass in row order: the first
// row's next step always, then the next step of every later row that is
// itself already reached. A link back to an earlier row reaches nothing.
std::vector<long long> ReachableStepNumbers(const std::vector<TStepLink>& rows);

// The date the next step's term counts from: the completion date when the
// step was completed on time and its branch does not count from the deadline,
// else its deadline; nothing when it has no deadline.
std::optional<TDateTime> StepBaseDate(bool fromDeadline, std::optional<TDateTime> deadline,
                                      std::optional<TDateTime> completed);

// What the walk knows about the step it is about to write.
struct TNextStepState {
    std::optional<TDateTime> deadline;
    bool movesWithSuspension = false;  // DVVOORWAARDEOMSCHR "+"
    bool neverComputed = false;        // "Aanhouden", "Verdagen", "Termijn van orde"
};
struct TNextStepDeadline {
    std::optional<TDateTime> deadline;
    bool adjusted = false;  // moved by suspension days
};
// A suspension shift that would leave the calendar is refused (deadline kept).
TNextStepDeadline NextStepDeadline(const TNextStepState& step, std::optional<TDateTime> computed,
                                   long long suspensionCount, long long storedSuspension);
bool IsNeverComputedDescription(std::string_view description);

struct TFatalDateInputs {
    std::optional<TDateTime> applicationDate;
    long long fatalPeriod = 0;
    long long suspensionDays = 0;  // DNDAGENOPSCHWERKING
    std::optional<TDateTime> suspendedFrom;
    std::optional<TDateTime> suspendedUntil;
    std::optional<TDateTime> postponedFrom;
};
// Nothing while a suspension has no end (or without an application date), nor
// when absurd periods would put it outside the calendar (years 1 to 9999).
std::optional<TDateTime> FatalDate(const TFatalDateInputs& in);

// Whole days of suspension at the admissibility step: from the completion of
// the row before it to its own; dates on or before 1 January 1950 count as absent.
std::optional<long long> SuspensionDays(std::optional<TDateTime> previousCompleted,
                                        std::optional<TDateTime> admissibilityCompleted);

}  // namespace fenk
