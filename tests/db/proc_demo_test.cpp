// The demo's procedure templates: what a regular application of 5 March 2024 gets.
#include <gtest/gtest.h>

#include "proc_support.h"

namespace fenk {
namespace {

using test::D;
using test::Day;

// Adds nothing to the base, but gives these tests a suite name of their own to instantiate and
// filter on.
class DemoProceduresTest : public test::ProcDbTest {};

TEST_P(DemoProceduresTest, RegularApplicationGetsBothProceduresWithTheirDeadlines) {
    LoadDemoData();
    // The key is looked up by tag, so the test does not depend on how the demo data numbers its
    // kinds.
    const int kind =
        static_cast<int>(QueryInt("select DNKEY from TBSOORTOMGVERG where DVLVOTAG = 'Regulier'"));
    const int permit = InsertPermit("2024-03-05", ", DNKEYSOORTOMGVERG, DDFATALEDATUM",
                                    ", " + std::to_string(kind) + ", '2024-04-30 00:00:00'");
    // 56 days from 5 March is 30 April, the fatal date the permit was inserted with, so the check
    // on DDFATALEDATUM below expects no change.
    Create(permit, kind, 56, D(2024, 3, 5));

    EXPECT_EQ(StepNumbers(permit), "1001 1002 1003 1004 1005 1006 1007 2001 2002 2003");
    struct Expected {
        int nr;
        const char* deadline;
        const char* inUse;
    };
    // An empty deadline has two forms here: 1003 is a condition step, which is in use without a
    // date, and 1005 lies on the branch not taken, hence "F". The dated steps follow each other: 5
    // March, then 7, 14, 21 and 14 days further to 30 April, then 7, 7 and 42 days through
    // procedure 2 to 25 June.
    const Expected expected[] = {
        {1001, "2024-03-05", "T"}, {1002, "2024-03-12", "T"}, {1003, "", "T"},
        {1004, "2024-03-26", "T"}, {1005, "", "F"},           {1006, "2024-04-16", "T"},
        {1007, "2024-04-30", "T"}, {2001, "2024-05-07", "T"}, {2002, "2024-05-14", "T"},
        {2003, "2024-06-25", "T"},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(Deadline(permit, e.nr), Day(e.deadline)) << e.nr;
        EXPECT_EQ(StepValue(permit, e.nr, "DLINGEBRUIK"), e.inUse) << e.nr;
    }
    EXPECT_EQ(StepValue(permit, 1001, "DDAFGEHANDELD"), Day("2024-03-05"));
    EXPECT_EQ(StepValue(permit, 1003, "DVVOORWAARDEJN"), "F");
    EXPECT_EQ(StepValue(permit, 1004, "DNVOORWAARDE"), "1003");
    EXPECT_EQ(StepValue(permit, 1007, "DNVOORWAARDE"), "2001");  // linked onto procedure 2
    EXPECT_EQ(StepValue(permit, 1007, "DNVOLGNRNEE"), "2001");
    EXPECT_EQ(StepValue(permit, 2002, "DLDEADLINEVAST"), "T");
    EXPECT_EQ(PermitValue(permit, "DDFATALEDATUM"), Day("2024-04-30"));
    EXPECT_EQ(PermitValue(permit, "DNDAGENOPSCHWERKING"), "");
    // checklists: four current items of the admissibility list, two of the decision list
    EXPECT_EQ(
        QueryInt("select count(*) from TBCHKITWERK where DNKEYOMGVERGUNNINGEN = " + std::to_string(permit)),
        6);
}

TEST_P(DemoProceduresTest, StepsAreWrittenInsideTheMessageTransaction) {
    LoadDemoData();
    const int kind =
        static_cast<int>(QueryInt("select DNKEY from TBSOORTOMGVERG where DVLVOTAG = 'Regulier'"));
    const int permit = InsertPermit("2024-03-05");
    {
        auto dm = NewDataModule();
        // Leaving the block without Commit undoes the work. Locals are destroyed in reverse order,
        // so the transaction ends while its data module still exists.
        TMessageTransaction transaction(*dm);
        TCaseProcedures procedures;
        procedures.AttachDataModule(*dm);
        procedures.CreateCaseProcedures(permit, kind, 56, D(2024, 3, 5));
        // rolled back: nothing stays
    }
    // These counts would not be zero if creating the procedures committed by itself or wrote
    // outside this transaction.
    EXPECT_EQ(StepCount(permit), 0);
    EXPECT_EQ(QueryInt("select count(*) from TBCHKITWERK"), 0);
    {
        auto dm = NewDataModule();
        TMessageTransaction transaction(*dm);
        TCaseProcedures procedures;
        procedures.AttachDataModule(*dm);
        procedures.CreateCaseProcedures(permit, kind, 56, D(2024, 3, 5));
        // Same calls as above plus the commit. The ten steps that follow show that the zero counts
        // came from the rollback and not from an empty run.
        transaction.Commit();
    }
    EXPECT_EQ(StepCount(permit), 10);
    EXPECT_EQ(Deadline(permit, 2003), Day("2024-06-25"));
    // This permit was inserted without a fatal date, so the value comes from the run: 5 March plus
    // 56 days.
    EXPECT_EQ(PermitValue(permit, "DDFATALEDATUM"), Day("2024-04-30"));
}

INSTANTIATE_TEST_SUITE_P(Db, DemoProceduresTest, FENK_DB_BACKENDS_WITH_ODBC, test::BackendName);

}  // namespace
}  // namespace fenk
