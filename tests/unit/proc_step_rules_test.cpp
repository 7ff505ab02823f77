/*
 * Checks the date rules for the steps of a procedure: adding a term, following the links between
 * steps, picking a base date, moving the deadline of a next step, and working out the fatal date
 * and suspension days. StepBaseDate chooses the date that AddTerm then extends. A date that cannot
 * be given comes back as an empty TDateTime from AddTerm and as nullopt from the functions with an
 * optional result. The last tests repeat the rules with extreme counts, where the sums must stay
 * free of overflow.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "procedures/StepRules.h"

namespace fenk {
namespace {

TDateTime D(int y, int m, int d) { return TDateTime::FromDate(y, m, d); }

// An empty TDateTime as the expected date means that the term leaves the calendar.
struct TermCase {
    TDateTime base;
    long long count;
    std::string unit;
    TDateTime expected;
};

// Working days (Ar) add two days for each full five, in both directions: 10 becomes 14, 7 becomes
// 9, 4 stays 4 and -7 becomes -9. The result can fall in a weekend, since only the count matters.
TEST(AddTerm, TermTable) {
    const TDateTime friday = D(2024, 3, 1);
    // Months, quarters and years move the month and then cut the day to the last one of the target
    // month, so 31 January plus one month is 29 February in a leap year. Fourteen months from
    // November is month 25, which is January two years on.
    const TermCase cases[] = {
        {friday, 10, "Da", D(2024, 3, 11)},
        {friday, 2, "We", D(2024, 3, 15)},
        {friday, 10, "Ar", D(2024, 3, 15)},
        {friday, 7, "Ar", D(2024, 3, 10)},  // a Sunday: the weekday is not examined
        {friday, 4, "Ar", D(2024, 3, 5)},
        {friday, 5, "Ar", D(2024, 3, 8)},
        {friday, -7, "Ar", D(2024, 2, 21)},
        {friday, -5, "Ar", D(2024, 2, 23)},
        {friday, -3, "Da", D(2024, 2, 27)},
        {D(2024, 1, 31), 1, "Ma", D(2024, 2, 29)},
        {D(2023, 1, 31), 1, "Ma", D(2023, 2, 28)},
        {D(2024, 3, 31), 1, "Kw", D(2024, 6, 30)},
        {D(2024, 2, 29), 1, "Ja", D(2025, 2, 28)},
        {D(2024, 11, 15), 14, "Ma", D(2026, 1, 15)},
        {D(2024, 11, 30), 3, "Ma", D(2025, 2, 28)},
        // negative month terms borrow years
        {D(2024, 3, 31), -1, "Ma", D(2024, 2, 29)},
        {D(2023, 3, 31), -1, "Ma", D(2023, 2, 28)},
        {D(2024, 1, 15), -1, "Kw", D(2023, 10, 15)},
        {D(2024, 2, 29), -1, "Ja", D(2023, 2, 28)},
        {D(2024, 1, 15), -13, "Ma", D(2022, 12, 15)},
        {D(2024, 1, 15), -12, "Ma", D(2023, 1, 15)},
        // units compared exactly; unknown or empty units add nothing
        {friday, 10, "da", friday},
        {friday, 10, "D", friday},
        {friday, 10, "XY", friday},
        {friday, 10, "", friday},
        {friday, 10, "Da ", friday},
        // an empty count is 0
        {friday, 0, "Da", friday},
        {friday, 0, "Ma", friday},
        // outside the calendar: no date
        {D(9999, 6, 1), 1, "Ja", TDateTime()},
        {D(1, 6, 1), -1, "Ja", TDateTime()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AddTerm(c.base, c.count, c.unit), c.expected)
            << c.count << " " << c.unit << " from " << c.base.ToSql() << " gave "
            << AddTerm(c.base, c.count, c.unit).ToSql();
    }
}

// The time goes even when the unit is unknown and nothing is added, so results can be compared as
// plain dates.
TEST(AddTerm, DropsTheTimeOfDay) {
    const TDateTime withTime = TDateTime::FromDateTime(2024, 3, 1, 15, 30, 0);
    EXPECT_EQ(AddTerm(withTime, 1, "Da"), D(2024, 3, 2));
    EXPECT_EQ(AddTerm(withTime, 1, "Ma"), D(2024, 4, 1));
    EXPECT_EQ(AddTerm(withTime, 5, "XY"), D(2024, 3, 1));
}

// The rows are walked once, in the given order. The first row's target is always reached; a later
// row passes its target on only when its own number was reached before. So 1002 leads to 1003 and
// that to 1005, while 1004 is skipped. The 0 of the last row ends the chain and is not added.
TEST(ReachableStepNumbers, FollowsLinksForwardOnly) {
    // 1001 -> 1002 (condition outcome chose 1003), 1004 not reached, 1005 via 1003.
    const std::vector<TStepLink> rows = {{1001, 1002}, {1002, 1003}, {1003, 1005}, {1004, 1005}, {1005, 0}};
    EXPECT_EQ(ReachableStepNumbers(rows), (std::vector<long long>{1002, 1003, 1005}));
    // A link that points back to an earlier row reaches nothing: 1003 is listed only after row 1003.
    const std::vector<TStepLink> back = {{1001, 1002}, {1003, 1004}, {1002, 1003}, {1004, 0}};
    EXPECT_EQ(ReachableStepNumbers(back), (std::vector<long long>{1002, 1003}));
    // The first row's next step is taken even when it is 0.
    EXPECT_EQ(ReachableStepNumbers({{1001, 0}, {1002, 0}}), (std::vector<long long>{0}));
    EXPECT_TRUE(ReachableStepNumbers({}).empty());
}

// The completion date counts up to and including the deadline; after that the deadline does. Done
// on the 7th with a deadline on the 10th, a week later is the 14th; done on the 12th, it is the
// 17th, so being late does not give the next step extra time.
TEST(StepBaseDate, CompletionOnTimeElseDeadline) {
    const TDateTime deadline = D(2024, 3, 10);
    // base date plus one week, as the walk adds it
    EXPECT_EQ(AddTerm(*StepBaseDate(false, deadline, D(2024, 3, 7)), 1, "We"), D(2024, 3, 14));
    EXPECT_EQ(AddTerm(*StepBaseDate(false, deadline, D(2024, 3, 12)), 1, "We"), D(2024, 3, 17));
    EXPECT_EQ(AddTerm(*StepBaseDate(false, deadline, std::nullopt), 1, "We"), D(2024, 3, 17));
    // With true as the first argument the deadline is used although the step was completed in
    // time.
    EXPECT_EQ(AddTerm(*StepBaseDate(true, deadline, D(2024, 3, 7)), 1, "We"), D(2024, 3, 17));
    EXPECT_EQ(StepBaseDate(false, deadline, deadline), deadline);
    // Without a deadline there is no base date, even when the completion is known.
    EXPECT_FALSE(StepBaseDate(false, std::nullopt, D(2024, 3, 7)));
    // completed later on the day of the deadline counts as on time
    EXPECT_EQ(StepBaseDate(false, deadline, TDateTime::FromDateTime(2024, 3, 10, 16, 0, 0))->DateOnly(),
              deadline);
}

TEST(NextStepDeadline, RulesInOrder) {
    const TDateTime june1 = D(2024, 6, 1), computed = D(2024, 5, 1);
    // The flags say that the step moves with a suspension, and that its description is one for
    // which no date is computed.
    const TNextStepState plus{june1, true, false};
    // no computed date clears, whatever the step
    EXPECT_FALSE(NextStepDeadline(plus, std::nullopt, 12, 0).deadline);
    EXPECT_FALSE(NextStepDeadline({june1, false, true}, std::nullopt, 0, 0).deadline);
    // "+" steps move by the change in the count
    EXPECT_EQ(NextStepDeadline(plus, computed, 12, 0).deadline, D(2024, 6, 13));
    EXPECT_TRUE(NextStepDeadline(plus, computed, 12, 0).adjusted);
    EXPECT_EQ(NextStepDeadline({D(2024, 6, 13), true, false}, computed, 12, 12).deadline, D(2024, 6, 13));
    // A shift of 0 still reports adjusted, because the suspension was taken into account.
    EXPECT_TRUE(NextStepDeadline({D(2024, 6, 13), true, false}, computed, 12, 12).adjusted);
    EXPECT_EQ(NextStepDeadline({D(2024, 6, 13), true, false}, computed, 0, 12).deadline, june1);
    // A negative stored count is taken as 0; subtracting -3 would have given 16 June.
    EXPECT_EQ(NextStepDeadline(plus, computed, 12, -3).deadline, D(2024, 6, 13));
    // "+" without suspension, or with a negative count, keeps its deadline unadjusted
    EXPECT_EQ(NextStepDeadline(plus, computed, 0, 0).deadline, june1);
    EXPECT_FALSE(NextStepDeadline(plus, computed, 0, 0).adjusted);
    EXPECT_EQ(NextStepDeadline(plus, computed, -2, 5).deadline, june1);
    // an empty deadline takes the computed one, except for the three descriptions
    EXPECT_EQ(NextStepDeadline({std::nullopt, false, false}, computed, 0, 0).deadline, computed);
    // An empty deadline has nothing to shift, so it takes the computed date as it is, without the
    // 5 days.
    EXPECT_EQ(NextStepDeadline({std::nullopt, true, false}, computed, 5, 0).deadline, computed);
    EXPECT_FALSE(NextStepDeadline({std::nullopt, false, true}, computed, 0, 0).deadline);
    // an existing deadline stays
    EXPECT_EQ(NextStepDeadline({june1, false, false}, computed, 12, 0).deadline, june1);
}

// The descriptions are compared exactly, including case.
TEST(NextStepDeadline, NeverComputedDescriptions) {
    EXPECT_TRUE(IsNeverComputedDescription("Aanhouden"));
    EXPECT_TRUE(IsNeverComputedDescription("Verdagen"));
    EXPECT_TRUE(IsNeverComputedDescription("Termijn van orde"));
    EXPECT_FALSE(IsNeverComputedDescription("aanhouden"));
    EXPECT_FALSE(IsNeverComputedDescription("Besluit"));
}

TEST(FatalDate, Examples) {
    // The same inputs are reused from step to step, so each step has to undo the previous change
    // before its own.
    TFatalDateInputs in;
    in.applicationDate = D(2024, 3, 1);
    in.fatalPeriod = 56;
    // 1 March plus 56 days is 26 April. Suspension days or the length of a suspension period come
    // on top: 12 days give 8 May, 10 days give 6 May.
    EXPECT_EQ(FatalDate(in), D(2024, 4, 26));
    in.suspensionDays = 12;
    EXPECT_EQ(FatalDate(in), D(2024, 5, 8));
    in.suspensionDays = -4;  // only positive days extend
    EXPECT_EQ(FatalDate(in), D(2024, 4, 26));
    in.suspensionDays = 0;
    in.suspendedFrom = D(2024, 3, 10);
    in.suspendedUntil = D(2024, 3, 20);
    EXPECT_EQ(FatalDate(in), D(2024, 5, 6));
    std::swap(*in.suspendedFrom, *in.suspendedUntil);  // absolute difference
    EXPECT_EQ(FatalDate(in), D(2024, 5, 6));
    in.suspendedFrom.reset();
    in.suspendedUntil.reset();
    in.postponedFrom = D(2024, 3, 15);
    // A postponement adds a fixed 42 days, whatever its own date: 26 April becomes 7 June.
    EXPECT_EQ(FatalDate(in), D(2024, 6, 7));
    in.postponedFrom.reset();
    in.suspendedFrom = D(2024, 3, 10);
    // A suspension that has started but not ended has no known length, so no fatal date can be
    // given.
    EXPECT_FALSE(FatalDate(in));
    // an end without a start adds nothing
    in.suspendedFrom.reset();
    in.suspendedUntil = D(2024, 3, 20);
    EXPECT_EQ(FatalDate(in), D(2024, 4, 26));
}

TEST(SuspensionDays, WholeDaysBetweenCompletions) {
    EXPECT_EQ(SuspensionDays(D(2024, 3, 1), D(2024, 3, 13)), 12);
    EXPECT_EQ(SuspensionDays(D(2024, 3, 13), D(2024, 3, 1)), -12);
    // The time of day counts here, unlike in AddTerm: from 18:00 on the 1st to midnight on the
    // 13th is 11.25 days, cut to 11.
    EXPECT_EQ(SuspensionDays(TDateTime::FromDateTime(2024, 3, 1, 18, 0, 0), D(2024, 3, 13)), 11);
    EXPECT_FALSE(SuspensionDays(std::nullopt, D(2024, 3, 13)));
    // 1 January 1950 and earlier dates count as not filled in; 2 January is the first that is
    // accepted.
    EXPECT_FALSE(SuspensionDays(D(1950, 1, 1), D(2024, 3, 13)));
    EXPECT_FALSE(SuspensionDays(D(2024, 3, 1), D(1949, 3, 13)));
    EXPECT_EQ(SuspensionDays(D(1950, 1, 2), D(1950, 1, 3)), 1);
}

constexpr long long kMax = std::numeric_limits<long long>::max();
constexpr long long kMin = std::numeric_limits<long long>::min();
// Stored as long long, so that multiplying by 12 further down exceeds the int range without
// overflowing itself.
constexpr long long kIntMax = std::numeric_limits<int>::max();
constexpr long long kIntMin = std::numeric_limits<int>::min();

// Counts from the database can be anything: every unit with absurd counts
// gives no date (UBSan in the sanitizer build catches any wrap).
TEST(AddTerm, AbsurdCountsLeaveTheCalendarWithoutWrapping) {
    const TDateTime base = D(2024, 3, 1);
    for (const char* unit : {"Da", "We", "Ar", "Ma", "Kw", "Ja"}) {
        // The divided values sit near the point where a multiplication by 7 overflows: kMax / 5
        // goes beyond the range, while kMin / 7 just fits and is still far outside the calendar.
        for (long long count : {kMax, kMin, kMax / 5, kMin / 7, kIntMax, kIntMin, kIntMax * 12}) {
            EXPECT_EQ(AddTerm(base, count, unit), TDateTime()) << count << " " << unit;
        }
    }
    // Converting a double this large to an integer is undefined in C++, so the base date has to be
    // range-checked before it is split into year, month and day.
    EXPECT_EQ(AddTerm(TDateTime(1e300), 1, "Ma"), TDateTime());
    EXPECT_EQ(AddTerm(TDateTime(-1e300), 1, "Da"), TDateTime());
}

TEST(FatalDate, AbsurdPeriodsGiveNoDate) {
    TFatalDateInputs in;
    in.applicationDate = D(2024, 3, 1);
    // The pairs in a braced list need one common type, hence the LL suffixes.
    for (const auto& [period, suspension] :
         {std::pair{kMax, 0LL}, std::pair{kMin, 0LL}, std::pair{kIntMax, 0LL}, std::pair{kIntMin, 0LL},
          std::pair{kMax, kMax}, std::pair{56LL, kMax}}) {
        in.fatalPeriod = period;
        in.suspensionDays = suspension;
        // The postponement puts one more addition on top of an already extreme sum.
        in.postponedFrom = D(2024, 3, 15);
        EXPECT_FALSE(FatalDate(in)) << period << " " << suspension;
    }
    in.fatalPeriod = 56;
    in.suspensionDays = 0;
    in.postponedFrom.reset();
    // Each value is far outside the calendar, and their difference of 2e300 days does not fit an
    // integer either.
    in.suspendedFrom = TDateTime(-1e300);
    in.suspendedUntil = TDateTime(1e300);
    EXPECT_FALSE(FatalDate(in));
}

TEST(NextStepDeadline, AbsurdSuspensionShiftsAreRefused) {
    TNextStepState step;
    step.deadline = D(2024, 4, 1);
    step.movesWithSuspension = true;
    // Subtracting -1 or kMin from kMax would overflow if negative stored counts were not taken as
    // 0 first, and 0 minus kMax is a huge step back. A refused shift keeps the old deadline and
    // reports no adjustment, whereas a missing computed date clears the deadline.
    for (const auto& [count, stored] : {std::pair{kMax, -1LL}, std::pair{kMax, 1LL}, std::pair{kMax, kMin},
                                        std::pair{0LL, kMax}, std::pair{kIntMax, kIntMin}}) {
        const TNextStepDeadline result = NextStepDeadline(step, D(2024, 5, 1), count, stored);
        EXPECT_EQ(result.deadline, step.deadline) << count << " " << stored;
        EXPECT_FALSE(result.adjusted);
    }
}

}  // namespace
}  // namespace fenk
