/*
 * Holds the date and number rules for step chains; the functions keep no state and work from their
 * arguments alone. Terms in days, weeks and working days are added as days, while months, quarters
 * and years go through AddMonths, which works on a running month count. Multiplied and summed
 * counts pass through the saturating helpers, and a result outside the calendar becomes a zero
 * date. The deadline rules turn that zero date into "keep the old deadline" or "no date", so
 * callers of those rules get an optional instead.
 */
#include "procedures/StepRules.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

namespace fenk {

namespace {

constexpr int kMinYear = 1;
constexpr int kMaxYear = 9999;

// Integer division truncates toward zero; this rounds down instead. FloorDiv(-1, 12) is -1 where
// -1 / 12 would be 0.
long long FloorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Counts come from the database and may be absurd: sums and products saturate
// instead of wrapping, and a saturated term then leaves the calendar.
constexpr long long kMaxCount = std::numeric_limits<long long>::max();
constexpr long long kMinCount = std::numeric_limits<long long>::min();

long long SaturatingAdd(long long a, long long b) {
    long long result = 0;
    if (!__builtin_add_overflow(a, b, &result)) return result;
    // A sum overflows only when both terms have the same sign, so the sign of b tells which end
    // was passed.
    return b > 0 ? kMaxCount : kMinCount;
}

long long SaturatingSub(long long a, long long b) {
    long long result = 0;
    if (!__builtin_sub_overflow(a, b, &result)) return result;
    return b < 0 ? kMaxCount : kMinCount;
}

long long SaturatingMul(long long a, long long b) {
    long long result = 0;
    if (!__builtin_mul_overflow(a, b, &result)) return result;
    return (a < 0) != (b < 0) ? kMinCount : kMaxCount;
}

TDateTime InCalendar(TDateTime date) {
    // A zero date means "no date" and is passed on before its year is asked for.
    if (date.IsZero()) return date;
    const int year = date.Year();
    return year < kMinYear || year > kMaxYear ? TDateTime() : date;
}

// Counts months from year 0, so carrying is one division. 31 January 2024 plus 1 month: 24288 + 1
// = 24289, which is year 2024 and month 2, and the day is cut from 31 to 29.
TDateTime AddMonths(int year, int month, int day, long long months) {
    // Negative terms borrow years the way positive ones carry them.
    const long long total = SaturatingAdd(static_cast<long long>(year) * 12 + (month - 1), months);
    const long long newYear = FloorDiv(total, 12);
    // The range is tested while the year is still a long long; a saturated total would not fit the
    // int below.
    if (newYear < kMinYear || newYear > kMaxYear) return TDateTime();
    const int y = static_cast<int>(newYear);
    const int m = static_cast<int>(total - newYear * 12) + 1;
    return TDateTime::FromDate(y, m, std::min(day, TDateTime::DaysInMonth(y, m)));
}

// Five working days count as one calendar week, whatever weekday the term starts on. 12 gives 2
// weeks and 2 days, so 16; -7 gives -7 - 2 = -9.
long long WorkingDaysAsCalendarDays(long long count) {
    const long long weeks = count / 5;  // truncated toward zero
    return SaturatingAdd(SaturatingMul(weeks, 7), count - 5 * weeks);
}

}  // namespace

TDateTime AddTerm(TDateTime base, long long count, std::string_view unit) {
    const TDateTime date = base.DateOnly();
    if (unit == "Da") return InCalendar(date.AddDays(count));
    if (unit == "We") return InCalendar(date.AddDays(SaturatingMul(count, 7)));
    if (unit == "Ar") return InCalendar(date.AddDays(WorkingDaysAsCalendarDays(count)));
    long long months = 0;
    if (unit == "Ma") {
        months = count;
    } else if (unit == "Kw") {
        months = SaturatingMul(count, 3);
    } else if (unit == "Ja") {
        months = SaturatingMul(count, 12);
    } else {
        return date;
    }
    int year = 0, month = 0, day = 0;
    date.Decode(year, month, day);
    return AddMonths(year, month, day, months);
}

// With rows 1→2, 2→4, 3→5 and 4→0 the result is {2, 4}: row 3 was not reached, so its link is not
// followed. The first row's own number is not added, and its next step is added even when it is 0.
std::vector<long long> ReachableStepNumbers(const std::vector<TStepLink>& rows) {
    std::vector<long long> reached;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const bool known = std::find(reached.begin(), reached.end(), rows[i].number) != reached.end();
        if (i == 0 || (rows[i].next > 0 && known)) reached.push_back(rows[i].next);
    }
    return reached;
}

std::optional<TDateTime> StepBaseDate(bool fromDeadline, std::optional<TDateTime> deadline,
                                      std::optional<TDateTime> completed) {
    if (!deadline) return std::nullopt;
    // Only the dates are compared, so a completion late on the day of the deadline is still on
    // time.
    const bool onTime = completed && deadline->DateOnly() >= completed->DateOnly();
    return !fromDeadline && onTime ? completed : deadline;
}

bool IsNeverComputedDescription(std::string_view description) {
    static constexpr std::array<std::string_view, 3> kDescriptions = {"Aanhouden", "Verdagen",
                                                                      "Termijn van orde"};
    return std::find(kDescriptions.begin(), kDescriptions.end(), description) != kDescriptions.end();
}

TNextStepDeadline NextStepDeadline(const TNextStepState& step, std::optional<TDateTime> computed,
                                   long long suspensionCount, long long storedSuspension) {
    // The computed date is a gate for every branch below: without it even an existing deadline is
    // not returned.
    if (!computed) return {std::nullopt, false};
    if (step.movesWithSuspension && step.deadline) {
        std::optional<long long> shift;
        if (suspensionCount > 0) {
            // The deadline already contains the stored days, so only the difference is added:
            // stored 10 and now 14 moves it 4 days. A negative stored value counts as nothing
            // applied yet.
            shift = storedSuspension < 0 ? suspensionCount : SaturatingSub(suspensionCount, storedSuspension);
        } else if (suspensionCount == 0 && storedSuspension > 0) {
            // The suspension has gone, so the days applied earlier are taken off again.
            shift = -storedSuspension;
        }
        // A shift out of the calendar is refused: the deadline stays as it is.
        const TDateTime moved = shift ? InCalendar(step.deadline->AddDays(*shift)) : TDateTime();
        if (!moved.IsZero()) return {moved, true};
    }
    if (!step.deadline) {
        if (step.neverComputed) return {std::nullopt, false};
        return {computed, false};
    }
    return {step.deadline, false};
}

std::optional<TDateTime> FatalDate(const TFatalDateInputs& in) {
    if (in.suspendedFrom && !in.suspendedUntil) return std::nullopt;
    if (!in.applicationDate) return std::nullopt;
    long long days = SaturatingAdd(in.fatalPeriod, std::max(in.suspensionDays, 0LL));
    if (in.suspendedFrom && in.suspendedUntil) {
        const long long between = in.suspendedFrom->WholeDaysUntil(*in.suspendedUntil);
        // The distance counts in either order of the two dates.
        days = SaturatingAdd(days, between < 0 ? SaturatingSub(0, between) : between);
    }
    // Only the presence of the postponement date matters. A period of 56 with 5 suspension days,
    // 10 days between the suspension dates and a postponement gives 56 + 5 + 10 + 42 = 113 days.
    if (in.postponedFrom) days = SaturatingAdd(days, 42);
    // A period that leaves the calendar gives no fatal date rather than one no database takes.
    const TDateTime fatal = InCalendar(in.applicationDate->AddDays(days));
    if (fatal.IsZero()) return std::nullopt;
    return fatal;
}

std::optional<long long> SuspensionDays(std::optional<TDateTime> previousCompleted,
                                        std::optional<TDateTime> admissibilityCompleted) {
    const TDateTime limit = TDateTime::FromDate(1950, 1, 1);
    if (!previousCompleted || !admissibilityCompleted) return std::nullopt;
    if (*previousCompleted <= limit || *admissibilityCompleted <= limit) return std::nullopt;
    return previousCompleted->WholeDaysUntil(*admissibilityCompleted);
}

}  // namespace fenk
