// Term arithmetic with any counts and dates the database could hold: no
// overflow (UBSan stops at the first), and every date given is in the calendar.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "procedures/StepRules.h"

namespace {

// Each fuzz input supplies a base date, counts and optional dates, which are run through the
// deadline rules one after another. A checked result outside the years 1 to 9999 aborts the
// process, which the fuzzer records as a crash. Dates come either as any finite double, which
// reaches far past the calendar, or as a whole day number from -700000 to 3000000, which keeps
// many inputs near real dates.
fenk::TDateTime AnyDate(FuzzedDataProvider& input) {
    return input.ConsumeBool()
               ? fenk::TDateTime(input.ConsumeFloatingPoint<double>())
               : fenk::TDateTime(static_cast<double>(input.ConsumeIntegralInRange(-700000, 3000000)));
}

// Absence is drawn before the date, so the rules also see every mix of missing and present dates.
std::optional<fenk::TDateTime> MaybeDate(FuzzedDataProvider& input) {
    if (input.ConsumeBool()) return std::nullopt;
    return AnyDate(input);
}

// A zero date returns before its year is read, so it is accepted as a result; only a non-zero date
// has to lie in the calendar.
void CheckInCalendar(fenk::TDateTime date) {
    if (date.IsZero()) return;
    if (date.Year() < 1 || date.Year() > 9999) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    static const char* const kUnits[] = {"Da", "We", "Ar", "Ma", "Kw", "Ja", "xx"};
    const fenk::TDateTime base = AnyDate(input);
    const long long count = input.ConsumeIntegral<long long>();
    // The range matches the indexes of kUnits, with 6 standing for the unknown unit "xx". A unit
    // added to the array needs this bound and the test below changed with it.
    const int unit = input.ConsumeIntegralInRange(0, 6);
    const fenk::TDateTime term = fenk::AddTerm(base, count, kUnits[unit]);
    if (unit < 6) CheckInCalendar(term);  // an unknown unit gives the base back as it was

    fenk::TFatalDateInputs fatal;
    fatal.applicationDate = MaybeDate(input);
    fatal.fatalPeriod = input.ConsumeIntegral<long long>();
    fatal.suspensionDays = input.ConsumeIntegral<long long>();
    fatal.suspendedFrom = MaybeDate(input);
    fatal.suspendedUntil = MaybeDate(input);
    fatal.postponedFrom = MaybeDate(input);
    // No date is an accepted outcome; only one that is present is checked.
    if (const auto date = fenk::FatalDate(fatal)) CheckInCalendar(*date);

    fenk::TNextStepState step;
    step.deadline = MaybeDate(input);
    step.movesWithSuspension = input.ConsumeBool();
    step.neverComputed = input.ConsumeBool();
    const auto next = fenk::NextStepDeadline(step, MaybeDate(input), input.ConsumeIntegral<long long>(),
                                             input.ConsumeIntegral<long long>());
    // Only a deadline that the call reports as adjusted is checked, and an adjusted step may still
    // come without one.
    if (next.adjusted && next.deadline) CheckInCalendar(*next.deadline);

    (void)fenk::SuspensionDays(MaybeDate(input), MaybeDate(input));
    (void)fenk::StepBaseDate(input.ConsumeBool(), MaybeDate(input), MaybeDate(input));
    const fenk::TDateTime any = AnyDate(input);
    (void)any.ToSql();
    (void)any.WholeDaysUntil(AnyDate(input));
    return 0;
}
