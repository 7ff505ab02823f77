// The deadline walk on real databases: base dates, descriptions that never
// get a computed deadline, fixed deadlines, suspension days and the fatal date.
#include <gtest/gtest.h>

#include "proc_support.h"

namespace fenk {
namespace {

using test::Day;
using test::TStepRow;

// The empty subclass gives this suite a name of its own, so that the instantiation at the end can
// bind it to the database backends.
class DeadlinesTest : public test::ProcDbTest {};

// One chain shows how a base date travels. Step 1 was finished on 7 March, before its deadline of
// 10 March, so one week from 7 March gives step 2 the 14th. Step 3 keeps 30 April. Step 4 stays
// without a deadline, which leaves step 5 nothing to count from: its stored 1 June is wiped, and
// the gap carries on to step 6.
TEST_P(DeadlinesTest, BaseDatesAndStepsWithoutComputedDeadline) {
    const int permit = InsertPermit("2024-03-01");
    InsertStep(permit, {.nr = 1,
                        .nextNo = 2,
                        .termNo = 1,
                        .unitNo = "We",
                        .deadline = "2024-03-10",
                        .completed = "2024-03-07"});
    InsertStep(permit, {.nr = 2, .nextNo = 3, .termNo = 1, .unitNo = "We", .fromDeadlineNo = "T"});
    InsertStep(permit, {.nr = 3, .nextNo = 4, .termNo = 2, .unitNo = "Da", .deadline = "2024-04-30"});
    // No deadline and no completion date here, so this step breaks the chain of base dates for the
    // steps behind it.
    InsertStep(permit, {.nr = 4, .nextNo = 5, .termNo = 1, .unitNo = "Da", .description = "Aanhouden"});
    InsertStep(permit, {.nr = 5, .nextNo = 6, .termNo = 1, .unitNo = "Da", .deadline = "2024-06-01"});
    InsertStep(permit, {.nr = 6, .deadline = "2024-07-01", .description = "Verdagen"});
    Walk(permit, 1);
    EXPECT_EQ(Deadline(permit, 2), Day("2024-03-14"));  // completed on time: from the completion date
    EXPECT_EQ(Deadline(permit, 3), Day("2024-04-30"));  // a deadline of its own is kept
    EXPECT_EQ(Deadline(permit, 4), "");                 // "Aanhouden" never gets a computed deadline
    EXPECT_EQ(Deadline(permit, 5), "");                 // no base date: cleared
    EXPECT_EQ(Deadline(permit, 6), "");                 // cleared as well, whatever its description

    // completed after its deadline: from the deadline
    Exec("update TBTERMIJNBEWSTAPPEN set DDAFGEHANDELD = '2024-03-12 00:00:00' where DNVOLGNR = 1");
    // A stored deadline wins over a computed one, so the 14 March from the first walk must go
    // before the second walk can show a new date. That walk counts from 10 March, the earlier of
    // deadline and completion, and one week later is 17 March.
    Exec("update TBTERMIJNBEWSTAPPEN set DDDEADLINE = NULL where DNVOLGNR = 2");
    Walk(permit, 1);
    EXPECT_EQ(Deadline(permit, 2), Day("2024-03-17"));
}

TEST_P(DeadlinesTest, FixedDeadlineIsReleasedForTheWriteAndFixedAgain) {
    // The log has to be running before the walk, as the test checks the sequence of writes and not
    // just the final row.
    LogStepUpdates();
    const int permit = InsertPermit("2024-03-01");
    InsertStep(permit, {.nr = 1, .nextNo = 2, .termNo = 1, .unitNo = "We", .deadline = "2024-03-01"});
    InsertStep(permit, {.nr = 2, .nextNo = 3, .termNo = 1, .unitNo = "Da", .fixed = "T"});
    InsertStep(permit, {.nr = 3, .deadline = "2024-05-01", .fixed = "T"});
    Walk(permit, 1);
    // Each entry reads as fixed flag, colon, deadline, with "-" for an empty deadline. The flag is
    // first lowered with the old deadline, then the new date is written, then the flag is raised
    // again. 8 March is one week after step 1's deadline.
    EXPECT_EQ(StepUpdates(2), "F:- F:2024-03-08 T:2024-03-08 ");
    // an unchanged deadline is written three times as well
    EXPECT_EQ(StepUpdates(3), "F:2024-05-01 F:2024-05-01 T:2024-05-01 ");
    EXPECT_EQ(StepValue(permit, 2, "DLDEADLINEVAST"), "T");
    EXPECT_EQ(StepValue(permit, 3, "DLDEADLINEVAST"), "T");
}

// The suspension is 12 days, from 1 to 13 March, and the "+" step moves by the difference between
// the new and the stored count. The first walk moves it by 12 - 0, from 1 to 13 June. The second
// moves it by 12 - 12, so repeating a walk does not push the deadline further.
TEST_P(DeadlinesTest, SuspensionDaysMovePlusStepsByTheChange) {
    const int permit = InsertPermit("2024-03-01");
    InsertStep(permit, {.nr = 1,
                        .nextNo = 2,
                        .termNo = 1,
                        .unitNo = "We",
                        .deadline = "2024-03-01",
                        .completed = "2024-03-01"});
    InsertStep(permit, {.nr = 2,
                        .nextNo = 3,
                        .termNo = 2,
                        .unitNo = "We",
                        .deadline = "2024-03-08",
                        .completed = "2024-03-13",
                        .admissibility = "T"});
    InsertStep(permit, {.nr = 3, .deadline = "2024-06-01", .conditionText = "+"});
    Walk(permit, 1);
    EXPECT_EQ(Deadline(permit, 3), Day("2024-06-13"));
    EXPECT_EQ(PermitValue(permit, "DNDAGENOPSCHWERKING"), "12");
    EXPECT_EQ(PermitValue(permit, "DDFATALEDATUM"), Day("2024-05-08"));  // 56 + 12 days
    Walk(permit, 1);
    EXPECT_EQ(Deadline(permit, 3), Day("2024-06-13"));
    EXPECT_EQ(PermitValue(permit, "DNDAGENOPSCHWERKING"), "12");
    // the admissibility step no longer completed: back by the stored days
    Exec("update TBTERMIJNBEWSTAPPEN set DDAFGEHANDELD = NULL where DNVOLGNR = 2");
    // The new count is 0 against 12 stored, so the "+" step moves back 12 days and lands on its
    // starting date again.
    Walk(permit, 1);
    EXPECT_EQ(Deadline(permit, 3), Day("2024-06-01"));
    EXPECT_EQ(PermitValue(permit, "DNDAGENOPSCHWERKING"), "0");
    // a negative stored suspension is not subtracted
    Exec("update TBTERMIJNBEWSTAPPEN set DDAFGEHANDELD = '2024-03-13 00:00:00' where DNVOLGNR = 2");
    // Subtracting the stored -3 would make the change 15 days and the deadline 16 June. It counts
    // as 0 instead, so the step moves by 12.
    Exec("update TBOMGVERGUNNING set DNDAGENOPSCHWERKING = -3");
    Walk(permit, 1);
    EXPECT_EQ(Deadline(permit, 3), Day("2024-06-13"));
    EXPECT_EQ(PermitValue(permit, "DNDAGENOPSCHWERKING"), "12");
}

TEST_P(DeadlinesTest, SuspensionIsResetOnlyForAnAdmissibilityStepOffThePath) {
    const int permit = InsertPermit("2024-03-01", ", DNDAGENOPSCHWERKING", ", 5");
    InsertStep(permit, {.nr = 1, .nextNo = 2, .termNo = 1, .unitNo = "We", .deadline = "2024-03-01"});
    InsertStep(permit, {.nr = 2});
    // Without an admissibility step the walk leaves the stored 5 days alone and still adds them to
    // the fatal date.
    Walk(permit, 1);
    EXPECT_EQ(PermitValue(permit, "DNDAGENOPSCHWERKING"), "5");
    EXPECT_EQ(PermitValue(permit, "DDFATALEDATUM"), Day("2024-05-01"));  // 56 + 5
    // Step 2 has no next number, so the walk does not reach this step. Its presence alone is
    // enough to bring the stored count down to 0.
    InsertStep(permit, {.nr = 3, .admissibility = "T", .inUse = "F"});
    Walk(permit, 1);
    EXPECT_EQ(PermitValue(permit, "DNDAGENOPSCHWERKING"), "0");
    // an admissibility step that is the first row keeps the count at 0
    const int other = InsertPermit("2024-03-01");
    InsertStep(other, {.nr = 1,
                       .nextNo = 2,
                       .termNo = 1,
                       .unitNo = "Da",
                       .deadline = "2024-03-01",
                       .completed = "2024-03-20",
                       .admissibility = "T"});
    // Counting the days from 1 to 20 March would move this "+" step by 19 days to 20 June. It
    // stays on 1 June, and the permit's empty count is not overwritten with a 0.
    InsertStep(other, {.nr = 2, .deadline = "2024-06-01", .conditionText = "+"});
    Walk(other, 1);
    EXPECT_EQ(Deadline(other, 2), Day("2024-06-01"));
    EXPECT_EQ(PermitValue(other, "DNDAGENOPSCHWERKING"), "");
}

// 56 days from 1 March end on 26 April. The postponement from 10 to 20 March adds the 10 days
// between the two dates, which gives 6 May. A start without an end leaves the fatal date unknown,
// so it is emptied. With DDVERDAAGDVANAF filled instead, the result lies 42 days after 26 April,
// on 7 June.
TEST_P(DeadlinesTest, FatalDateFollowsSuspensionAndPostponement) {
    const int permit = InsertPermit("2024-03-01", ", DDAANHOUDENVANAF, DDAANHOUDENTOTMET",
                                    ", '2024-03-10 00:00:00', '2024-03-20 00:00:00'");
    InsertStep(permit, {.nr = 1});
    Walk(permit, 1);
    EXPECT_EQ(PermitValue(permit, "DDFATALEDATUM"), Day("2024-05-06"));
    Exec("update TBOMGVERGUNNING set DDAANHOUDENTOTMET = NULL");
    Walk(permit, 1);
    EXPECT_EQ(PermitValue(permit, "DDFATALEDATUM"), "");
    Exec("update TBOMGVERGUNNING set DDAANHOUDENVANAF = NULL, DDVERDAAGDVANAF = '2024-04-01 00:00:00'");
    Walk(permit, 1);
    EXPECT_EQ(PermitValue(permit, "DDFATALEDATUM"), Day("2024-06-07"));
}

// Step 1002 points to 1003, a condition step that the walk does not select. The chain therefore
// stops there, and 1004 stays empty even though 1003 names it as its next.
TEST_P(DeadlinesTest, StartNumberAndEndsOfTheWalk) {
    const int permit = InsertPermit("2024-03-01");
    InsertStep(permit, {.nr = 1001, .nextNo = 1002, .termNo = 1, .unitNo = "Da", .deadline = "2024-03-01"});
    InsertStep(permit, {.nr = 1002, .nextNo = 1003, .termNo = 1, .unitNo = "Da"});
    InsertStep(permit, {.nr = 1003, .jn = "F", .nextNo = 1004});  // a condition step: not in the walk
    InsertStep(permit, {.nr = 1004});
    // a start number that is not in the selection: nothing walked, fatal date still written
    Walk(permit, 5);
    EXPECT_EQ(Deadline(permit, 1002), "");
    EXPECT_EQ(PermitValue(permit, "DDFATALEDATUM"), Day("2024-04-26"));
    // 1 starts at the first row, whatever its number; the walk ends at the condition step
    Walk(permit, 1);
    EXPECT_EQ(Deadline(permit, 1002), Day("2024-03-02"));
    EXPECT_EQ(Deadline(permit, 1003), "");
    EXPECT_EQ(Deadline(permit, 1004), "");
}

// Step 3 points back to step 1, so a walk without a stop on visited or earlier steps would not
// return. Steps 2 and 3 still get their day each, 2 and 3 March, before the walk ends.
TEST_P(DeadlinesTest, ChainLeadingBackEndsTheWalk) {
    const int permit = InsertPermit("2024-03-01");
    InsertStep(permit, {.nr = 1, .nextNo = 2, .termNo = 1, .unitNo = "Da", .deadline = "2024-03-01"});
    InsertStep(permit, {.nr = 2, .nextNo = 3, .termNo = 1, .unitNo = "Da"});
    InsertStep(permit, {.nr = 3, .nextNo = 1, .termNo = 1, .unitNo = "Da"});
    Walk(permit, 1);
    EXPECT_EQ(Deadline(permit, 1), Day("2024-03-01"));
    EXPECT_EQ(Deadline(permit, 3), Day("2024-03-03"));
}

// The TEST_P bodies run only through this instantiation, once for each backend in the list, with
// the backend's name in the test name.
INSTANTIATE_TEST_SUITE_P(Db, DeadlinesTest, FENK_DB_BACKENDS_WITH_ODBC, test::BackendName);

}  // namespace
}  // namespace fenk
