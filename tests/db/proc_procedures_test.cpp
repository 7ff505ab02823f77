// Procedure steps of a new case on real databases: selection of the
// templates, numbering and mapping, the first deadlines, the link onto an
// earlier procedure, the active path and the checklists.
#include <gtest/gtest.h>

#include "proc_support.h"

namespace fenk {
namespace {

using test::D;
using test::Day;
using test::TItem;

// Passed both to the templates and to Create, which is what makes them match; kKind + 1 serves as
// a kind that does not.
constexpr int kKind = 7;

class ProceduresTest : public test::ProcDbTest {};

TEST_P(ProceduresTest, OnlyAutomaticUnexpiredProceduresOfTheModuleAndKindAreCreated) {
    // Expiry is compared with the application date, 1 March 2024, and not with the day of the run.
    // A template that expires on that date is already out; one that expires a day later still
    // counts.
    const int expiresToday = InsertProcedure(1, kKind, "T", "W", "2024-03-01");
    const int expiresTomorrow = InsertProcedure(2, kKind, "T", "W", "2024-03-02");
    const int neverExpires = InsertProcedure(3, kKind);
    const int manual = InsertProcedure(4, kKind, "F");
    const int otherModule = InsertProcedure(5, kKind, "T", "B");
    const int otherKind = InsertProcedure(6, kKind + 1);
    // Each template gets a step, so a missing one is due to the selection and not to an empty
    // template.
    for (int p : {expiresToday, expiresTomorrow, neverExpires, manual, otherModule, otherKind}) {
        InsertItem(p, {.nr = 1});
    }
    const int permit = InsertPermit("2024-03-01");
    Create(permit, kKind, 56, D(2024, 3, 1));
    // A step number is the procedure's number times 1000 plus the item number: 2 and 1 give 2001.
    // Procedures that were skipped leave a gap; the rest are not renumbered.
    EXPECT_EQ(StepNumbers(permit), "2001 3001");
    EXPECT_EQ(StepValue(permit, 2001, "DNKEYORGPROCEDURE"), std::to_string(expiresTomorrow));
    EXPECT_EQ(StepValue(permit, 3001, "DNKEYORGPROCEDURE"), std::to_string(neverExpires));
}

TEST_P(ProceduresTest, NoProcedureLeavesTheCaseAsItWas) {
    InsertProcedure(1, kKind, "F");
    const int permit =
        InsertPermit("2024-03-01", ", DDFATALEDATUM, DNDAGENOPSCHWERKING", ", '2024-05-01 00:00:00', 3");
    // A period of 56 days from 1 March would give 26 April, so the 1 May expected below shows that
    // the fatal date is left alone when no procedure is created.
    Create(permit, kKind, 56, D(2024, 3, 1));
    EXPECT_EQ(StepCount(permit), 0);
    EXPECT_EQ(PermitValue(permit, "DDFATALEDATUM"), Day("2024-05-01"));
    EXPECT_EQ(PermitValue(permit, "DNDAGENOPSCHWERKING"), "3");
    EXPECT_EQ(QueryInt("select count(*) from TBCHKITWERK"), 0);
}

TEST_P(ProceduresTest, ItemsAreNumberedAndMapped) {
    // Number 3 puts all steps and links of this procedure in the 3000 range.
    const int proc = InsertProcedure(3, kKind);
    // There is no item 4, yet nextYes is expected as 3004. Links are mapped by adding 3000,
    // without checking that the target exists.
    InsertItem(proc, {.nr = 1,
                      .nextNo = 2,
                      .nextYes = 4,
                      .termNo = 2,
                      .termYes = 3,
                      .unitNo = "We",
                      .unitYes = "Da",
                      .fromDeadlineYes = "T"});
    InsertItem(proc, {.nr = 2, .cond = 7, .nextNo = 5, .conditionText = "+", .fixed = "T"});
    InsertItem(proc, {.nr = 5, .jn = "F"});  // an ordinary step: written as "N"
    // The "T" marks this item as a condition step. It is written as "F", not yet met, and its own
    // condition 2 is dropped.
    InsertItem(proc, {.nr = 7, .jn = "T", .cond = 2, .description = "Compleet?"});
    InsertItem(proc, {.nr = 0});  // never copied
    const int permit = InsertPermit("2024-03-01");
    Create(permit, kKind, 56, D(2024, 3, 1));

    EXPECT_EQ(StepNumbers(permit), "3001 3002 3005 3007");
    EXPECT_EQ(StepValue(permit, 3001, "DNVOLGNRJA"), "3004");
    EXPECT_EQ(StepValue(permit, 3001, "DNVOLGNRNEE"), "3002");
    EXPECT_EQ(StepValue(permit, 3001, "DVEENHEIDNEE"), "We");
    EXPECT_EQ(StepValue(permit, 3001, "DLVANAFDEADLJA"), "T");
    EXPECT_EQ(StepValue(permit, 3001, "DLVANAFDEADLNEE"), "F");  // none in the template
    EXPECT_EQ(StepValue(permit, 3001, "DVTABELNAAM"), "TBX");
    EXPECT_EQ(StepValue(permit, 3001, "DNKEYORGPROCEDURE"), std::to_string(proc));
    EXPECT_EQ(StepValue(permit, 3002, "DNVOORWAARDE"), "3007");
    // An empty link must not become 3000, which would look like a link to item 0.
    EXPECT_EQ(StepValue(permit, 3002, "DNVOLGNRJA"), "");  // empty stays empty
    EXPECT_EQ(StepValue(permit, 3002, "DNTERMIJNJA"), "0");
    EXPECT_EQ(StepValue(permit, 3002, "DVVOORWAARDEOMSCHR"), "+");
    EXPECT_EQ(StepValue(permit, 3002, "DLDEADLINEVAST"), "T");
    EXPECT_EQ(StepValue(permit, 3005, "DVVOORWAARDEJN"), "N");
    EXPECT_EQ(StepValue(permit, 3005, "DLDEADLINEVAST"), "F");
    // a condition step starts unmet and depends on nothing
    EXPECT_EQ(StepValue(permit, 3007, "DVVOORWAARDEJN"), "F");
    EXPECT_EQ(StepValue(permit, 3007, "DNVOORWAARDE"), "");
    EXPECT_EQ(StepValue(permit, 3007, "DVTERMIJNOMSCHRIJVING"), "Compleet?");
    EXPECT_EQ(StepValue(permit, 3007, "DLINGEBRUIK"), "T");
}

TEST_P(ProceduresTest, FirstProcedureStartsOnTheApplicationDate) {
    const int proc = InsertProcedure(1, kKind);
    // The term on a step gives the deadline of the step it leads to, not its own: these two weeks
    // show up on 1002.
    InsertItem(proc, {.nr = 1, .nextNo = 2, .termNo = 2, .unitNo = "We"});
    InsertItem(proc, {.nr = 2, .nextNo = 3, .termNo = 1, .unitNo = "Ma"});
    InsertItem(proc, {.nr = 3});
    const int permit = InsertPermit("2024-03-01");
    Create(permit, kKind, 56, D(2024, 3, 1));
    // The first step counts as done on the day of the application, so 1 March is both its deadline
    // and its completion date.
    EXPECT_EQ(Deadline(permit, 1001), Day("2024-03-01"));
    EXPECT_EQ(StepValue(permit, 1001, "DDAFGEHANDELD"), Day("2024-03-01"));
    EXPECT_EQ(Deadline(permit, 1002), Day("2024-03-15"));  // carried: two weeks after the first step
    EXPECT_EQ(StepValue(permit, 1002, "DDAFGEHANDELD"), "");
    // One month on from the deadline of 1002, 15 March.
    EXPECT_EQ(Deadline(permit, 1003), Day("2024-04-15"));  // by the walk
    // 1 March plus the 56 days passed to Create.
    EXPECT_EQ(PermitValue(permit, "DDFATALEDATUM"), Day("2024-04-26"));
    EXPECT_EQ(PermitValue(permit, "DNDAGENOPSCHWERKING"), "");  // nothing to store
}

TEST_P(ProceduresTest, BranchNotTakenIsMarkedAndVolgendeFollowsTheCondition) {
    // Step 1 leads to 2, which asks condition step 3: "no" goes to 5 after two weeks, "yes" to 4
    // after three days. Both branches meet again in 6.
    const int proc = InsertProcedure(1, kKind);
    InsertItem(proc, {.nr = 1, .nextNo = 2, .termNo = 1, .unitNo = "We"});
    InsertItem(proc, {.nr = 2,
                      .cond = 3,
                      .nextNo = 5,
                      .nextYes = 4,
                      .termNo = 2,
                      .termYes = 3,
                      .unitNo = "We",
                      .unitYes = "Da"});
    InsertItem(proc, {.nr = 3, .jn = "T", .description = "Aanvulling nodig?"});
    InsertItem(proc, {.nr = 4, .nextNo = 6, .termNo = 1, .unitNo = "We"});
    InsertItem(proc, {.nr = 5, .nextNo = 6, .termNo = 1, .unitNo = "Da"});
    InsertItem(proc, {.nr = 6});
    const int permit = InsertPermit("2024-03-01");
    Exec(
        "insert into TBTERMIJNBEWSTAPPEN (DNKEYOMGVERGUNNINGEN, DNVOLGNR, DVVOORWAARDEJN, DNKEYACTIVITEITEN, "
        "DLINGEBRUIK) values (" +
        std::to_string(permit) + ", 999, 'N', 12, 'X')");  // outside every chain
    Create(permit, kKind, 56, D(2024, 3, 1));

    // Condition 1003 starts unmet, so the chain runs 1001, 1002, 1005, 1006. Only 1004 is off it
    // and gets "F".
    EXPECT_EQ(StepValue(permit, 1001, "DLINGEBRUIK"), "T");
    EXPECT_EQ(StepValue(permit, 1002, "DLINGEBRUIK"), "T");
    EXPECT_EQ(StepValue(permit, 1004, "DLINGEBRUIK"), "F");
    EXPECT_EQ(StepValue(permit, 1005, "DLINGEBRUIK"), "T");
    EXPECT_EQ(StepValue(permit, 1006, "DLINGEBRUIK"), "T");
    // The "X" survives because marking touches the steps of the chain only, not every row of the
    // permit.
    EXPECT_EQ(StepValue(permit, 999, "DLINGEBRUIK"), "X");
    EXPECT_EQ(Deadline(permit, 1002), Day("2024-03-08"));
    EXPECT_EQ(Deadline(permit, 1004), "");
    EXPECT_EQ(Deadline(permit, 1005), Day("2024-03-22"));  // no-branch: 2 weeks
    // One day after 1005; the skipped branch through 1004 adds nothing.
    EXPECT_EQ(Deadline(permit, 1006), Day("2024-03-23"));

    // Condition met: Volgende and the walk take the yes-branch.
    Exec("update TBTERMIJNBEWSTAPPEN set DVVOORWAARDEJN = 'T' where DNVOLGNR = 1003");
    auto dm = NewDataModule();
    TCaseProcedures procedures;
    // Attached before the query is opened, because Volgende is worked out per row and is no column
    // that the plain select would return from the table.
    procedures.AttachDataModule(*dm);
    dm->CurrentCaseKey = permit;
    // The parameter and CurrentCaseKey must name the same case.
    dm->QryTstappen.SetParam("permit", static_cast<long long>(permit));
    dm->QryTstappen.SetCommandText(
        "select * from TBTERMIJNBEWSTAPPEN where DNKEYOMGVERGUNNINGEN = :permit and "
        "DNKEYACTIVITEITEN is null order by DNVOLGNR");
    dm->QryTstappen.Open();
    // Fields are read from the current row, so a failed search has to end the test; otherwise the
    // next check would look at some other step.
    ASSERT_TRUE(dm->QryTstappen.Locate("DNVOLGNR", platform::TDbValue{1002LL}));
    EXPECT_EQ(dm->QryTstappen.FieldByName("Volgende").AsInteger(), 1004);
    ASSERT_TRUE(dm->QryTstappen.Locate("DNVOLGNR", platform::TDbValue{1001LL}));
    // Step 1001 has no condition and so follows its "no" link.
    EXPECT_EQ(dm->QryTstappen.FieldByName("Volgende").AsInteger(), 1002);
    dm->QryTstappen.Close();
    // a condition step of another procedure does not count
    Exec("update TBTERMIJNBEWSTAPPEN set DNKEYORGPROCEDURE = " + std::to_string(proc + 100) +
         " where DNVOLGNR = 1003");
    // Opened again after the update, so that the changed procedure key of the condition step is
    // read.
    dm->QryTstappen.Open();
    ASSERT_TRUE(dm->QryTstappen.Locate("DNVOLGNR", platform::TDbValue{1002LL}));
    // Condition 1003 is still "T" but now carries another procedure key, so Volgende treats it as
    // unmet and falls back to the "no" link.
    EXPECT_EQ(dm->QryTstappen.FieldByName("Volgende").AsInteger(), 1005);
    dm->QryTstappen.Close();
    // ... but the walk's condition look-up is not restricted to the procedure
    procedures.SetFatalPeriod(56);
    // This object never went through CreateCaseProcedures, which receives the period as an
    // argument, so the period is set separately before the walk starts at 1001.
    procedures.RecalculateDeadlines(permit, 1001);
    // On the same data the walk goes to 1004 where Volgende gave 1005.
    EXPECT_EQ(Deadline(permit, 1004), Day("2024-03-11"));  // yes-branch: 3 days from 8 March
}

TEST_P(ProceduresTest, MarkingWritesEveryChainStepButTheFirst) {
    // Must be on before Create, or the updates made there would not be recorded.
    LogStepUpdates();
    const int proc = InsertProcedure(1, kKind);
    InsertItem(proc, {.nr = 1, .nextNo = 2, .termNo = 1, .unitNo = "We"});
    InsertItem(proc, {.nr = 2, .nextNo = 3, .termNo = 1, .unitNo = "Da"});
    InsertItem(proc, {.nr = 3});
    const int permit = InsertPermit("2024-03-01");
    Create(permit, kKind, 56, D(2024, 3, 1));
    // Each update leaves one entry, with the deadline behind the colon and "-" while there is
    // none. A single entry for 1002 means that its deadline was already there when it was marked;
    // 1003 needs a second update to get one.
    EXPECT_EQ(StepUpdates(1001), "");                   // the first row is not touched
    EXPECT_EQ(StepUpdates(1002), "F:2024-03-08 ");      // marked "T" again; the walk keeps its deadline
    EXPECT_EQ(StepUpdates(1003), "F:- F:2024-03-09 ");  // marked, then its deadline from the walk
}

TEST_P(ProceduresTest, SecondProcedureIsLinkedOntoTheFirst) {
    // Runs 1001, 1002, 1003 with one and two weeks in between. Linking has to reconnect its last
    // step without moving these dates.
    const int first = InsertProcedure(1, kKind);
    InsertItem(first, {.nr = 1, .nextNo = 2, .termNo = 1, .unitNo = "We"});
    InsertItem(first, {.nr = 2, .nextNo = 3, .termNo = 2, .unitNo = "We"});
    // its tail's old links: 1009, and 2003, which will be the new last step's own number
    InsertItem(
        first,
        {.nr = 3, .nextNo = 9, .nextYes = 1003, .termNo = 3, .termYes = 4, .unitNo = "Da", .unitYes = "Ma"});
    const int second = InsertProcedure(2, kKind);
    InsertItem(second, {.nr = 1, .nextNo = 2, .termNo = 1, .unitNo = "Ar", .fromDeadlineNo = "T"});
    InsertItem(second, {.nr = 2, .nextNo = 3, .termNo = 5, .unitNo = "Da"});
    InsertItem(second, {.nr = 3, .nextYes = 7, .termNo = 6, .unitNo = "Ja"});
    const int permit = InsertPermit("2024-03-01");
    // Trace of the links: the tail's nextYes 1003 becomes 1000 + 1003 = 2003, and its nextNo 9
    // becomes 1009. Linking hands both to the last step of procedure 2 and points the tail at 2001
    // instead.
    Create(permit, kKind, 56, D(2024, 3, 1));

    EXPECT_EQ(StepNumbers(permit), "1001 1002 1003 2001 2002 2003");
    // the first procedure's tail points to the new entry with the new first item's terms
    EXPECT_EQ(StepValue(permit, 1003, "DNVOORWAARDE"), "2001");
    // Both links get the same target, so procedure 2 is entered whichever way the condition of
    // 1003 turns out.
    EXPECT_EQ(StepValue(permit, 1003, "DNVOLGNRJA"), "2001");
    EXPECT_EQ(StepValue(permit, 1003, "DNVOLGNRNEE"), "2001");
    EXPECT_EQ(StepValue(permit, 1003, "DNTERMIJNNEE"), "1");
    EXPECT_EQ(StepValue(permit, 1003, "DVEENHEIDNEE"), "Ar");
    EXPECT_EQ(StepValue(permit, 1003, "DLVANAFDEADLNEE"), "T");
    // the new procedure's last step takes over the old next numbers (its own number excepted) and terms
    EXPECT_EQ(StepValue(permit, 2003, "DNVOLGNRJA"), "2007");  // old 2003 is its own number: kept
    // Step 2003 takes over 1009 here but not 2003 on the "yes" side, because a step that leads to
    // itself would make the chain circular. No step has number 1009, so the chain ends there.
    EXPECT_EQ(StepValue(permit, 2003, "DNVOLGNRNEE"), "1009");
    EXPECT_EQ(StepValue(permit, 2003, "DNTERMIJNNEE"), "3");
    EXPECT_EQ(StepValue(permit, 2003, "DVEENHEIDNEE"), "Da");
    // The terms for "yes" move along even though the "yes" link itself was kept.
    EXPECT_EQ(StepValue(permit, 2003, "DNTERMIJNJA"), "4");
    EXPECT_EQ(StepValue(permit, 2003, "DVEENHEIDJA"), "Ma");
    EXPECT_EQ(StepValue(permit, 2002, "DNVOLGNRNEE"), "2003");
    // deadlines: 1 Mar, +1 week, +2 weeks; carried into 2001: 1003's deadline + 1 working day
    EXPECT_EQ(Deadline(permit, 1002), Day("2024-03-08"));
    // Two weeks after 8 March: the dates of the first procedure are the same as without a second
    // one.
    EXPECT_EQ(Deadline(permit, 1003), Day("2024-03-22"));
    EXPECT_EQ(Deadline(permit, 2001), Day("2024-03-23"));
    EXPECT_EQ(Deadline(permit, 2002), Day("2024-03-24"));  // 2001 counts from its deadline
    // Five days after the 24 March of step 2002.
    EXPECT_EQ(Deadline(permit, 2003), Day("2024-03-29"));
    // Only the first step of the first procedure is completed on the application date; the entry
    // of a linked procedure stays open.
    EXPECT_EQ(StepValue(permit, 2001, "DDAFGEHANDELD"), "");
    // The tail now leads into procedure 2, so its steps belong to the active path and are marked
    // like the others.
    for (int nr : {2001, 2002, 2003}) EXPECT_EQ(StepValue(permit, nr, "DLINGEBRUIK"), "T") << nr;
}

TEST_P(ProceduresTest, ItemZeroFirstTakesTheEntryFromTheSecondItem) {
    const int first = InsertProcedure(1, kKind);
    InsertItem(first, {.nr = 1, .nextNo = 2, .termNo = 1, .unitNo = "Da"});
    InsertItem(first, {.nr = 2});
    const int second = InsertProcedure(2, kKind);
    // Item 0 is not written as a step but still takes part in the link: its number gives the
    // tail's condition 2000 and its two days give the tail's term.
    InsertItem(second, {.nr = 0, .termNo = 2, .unitNo = "Da"});
    InsertItem(second, {.nr = 4});
    const int permit = InsertPermit("2024-03-01");
    Create(permit, kKind, 56, D(2024, 3, 1));
    EXPECT_EQ(StepNumbers(permit), "1001 1002 2004");
    EXPECT_EQ(StepValue(permit, 1002, "DNVOORWAARDE"), "2000");
    // The next number must be a step that exists, so it comes from item 4, the first one that was
    // copied.
    EXPECT_EQ(StepValue(permit, 1002, "DNVOLGNRNEE"), "2004");
    EXPECT_EQ(StepValue(permit, 1002, "DNTERMIJNNEE"), "2");  // the first item's term, item 0's
    // Step 1002 falls on 2 March, one day after the start, and the two days of item 0 are added to
    // that.
    EXPECT_EQ(Deadline(permit, 2004), Day("2024-03-04"));     // 2 March + 2 days
    // old next numbers were empty: the new step keeps its template values
    EXPECT_EQ(StepValue(permit, 2004, "DNVOLGNRNEE"), "");
}

TEST_P(ProceduresTest, TemplateWithoutStepsLeavesTheChainAlone) {
    const int first = InsertProcedure(1, kKind);
    InsertItem(first, {.nr = 1, .nextNo = 2, .termNo = 1, .unitNo = "Da"});
    InsertItem(first, {.nr = 2, .nextNo = 7});
    const int empty = InsertProcedure(2, kKind);
    // In the test above item 0 still changed the tail. Here no step follows it, so there is no
    // entry to link to and the tail must keep its own links.
    InsertItem(empty, {.nr = 0});
    const int permit = InsertPermit("2024-03-01");
    Create(permit, kKind, 56, D(2024, 3, 1));
    EXPECT_EQ(StepNumbers(permit), "1001 1002");
    EXPECT_EQ(StepValue(permit, 1002, "DNVOORWAARDE"), "");
    // The template's nextNo 7 plus 1000, unchanged by the second procedure.
    EXPECT_EQ(StepValue(permit, 1002, "DNVOLGNRNEE"), "1007");
}

TEST_P(ProceduresTest, ChecklistItemsAreCopiedUntilTheyExpire) {
    // Item expiry is set against the day of the run, not the application date in 2024, so the
    // dates have to be relative to today.
    const std::string today = TDateTime::Today().ToSql();
    const std::string yesterday = TDateTime::Today().AddDays(-1).ToSql();
    const int proc = InsertProcedure(1, kKind);
    InsertItem(proc, {.nr = 1});
    Exec("insert into TBCHECKLISTNAAM (DVNAAM) values ('Ontvankelijkheid')");
    const int list = LastKey("TBCHECKLISTNAAM");
    Exec("insert into TBCHECKLISTNAAM (DVNAAM) values ('Tweede')");
    const int second = LastKey("TBCHECKLISTNAAM");
    Exec("insert into TBKOPPROCCHECK (DNKEYPROCEDURE, DNKEYCHECKLISTNAAM) values (" + std::to_string(proc) +
         ", " + std::to_string(list) + ")");
    // The procedure has two checklists. Only the items of the first are expected in the case, so
    // the second must add nothing to the count.
    Exec("insert into TBKOPPROCCHECK (DNKEYPROCEDURE, DNKEYCHECKLISTNAAM) values (" + std::to_string(proc) +
         ", " + std::to_string(second) + ")");
    const auto item = [&](int checklist, const std::string& text, int nr, const std::string& expiry) {
        Exec(
            "insert into TBCHKITBEHEER (DNKEYCHECKLISTNAAM, DVGROEPITEM, DVITEM, DNVOLGNRITEM, "
            "DDVERVALDATUM) "
            "values (" +
            std::to_string(checklist) + ", 'Stukken', '" + text + "', " + std::to_string(nr) + ", " +
            test::Q(expiry) + ")");
    };
    item(list, "Formulier", 1, "");
    // An item is still copied on its last day; the one that expired yesterday is not.
    item(list, "Tekening", 2, today);
    item(list, "Oud", 3, yesterday);
    item(second, "Uit de tweede lijst", 1, "");
    const int permit = InsertPermit("2024-03-01");
    Create(permit, kKind, 56, D(2024, 3, 1));
    EXPECT_EQ(QueryInt("select count(*) from TBCHKITWERK"), 2);
    EXPECT_EQ(QueryText("select DVITEM from TBCHKITWERK where DNVOLGNRITEM = 2"), "Tekening");
    // All conditions sit in one count. As it equals the total number of rows, each copied item
    // must meet every one of them: right procedure, list and permit, status 'N' and no employee
    // yet.
    EXPECT_EQ(QueryInt("select count(*) from TBCHKITWERK where DNKEYPROCEDURE = " + std::to_string(proc) +
                       " and DNKEYCHECKLISTNAAM = " + std::to_string(list) +
                       " and DNKEYOMGVERGUNNINGEN = " + std::to_string(permit) +
                       " and DLSTATUS = 'N' and DVGROEPITEM = 'Stukken' "
                       "and DVCODEMEDEWERKERS is null"),
              2);
    EXPECT_EQ(QueryText("select DDLAATSTEMUTATIE from TBCHKITWERK where DNVOLGNRITEM = 1"), today);

    // a checklist that expires today is not copied
    Exec("update TBCHECKLISTNAAM set DDVERVALDATUM = '" + today + "' where DNKEY = " + std::to_string(list));
    // A new permit, because the first already has its items and those would hide the result.
    const int later = InsertPermit("2024-03-01");
    Create(later, kKind, 56, D(2024, 3, 1));
    // A checklist is stricter than its items: expiring today is enough to leave it out. The second
    // list, still current, does not step in for it.
    EXPECT_EQ(
        QueryInt("select count(*) from TBCHKITWERK where DNKEYOMGVERGUNNINGEN = " + std::to_string(later)),
        0);
    // The expired checklist costs the case its check items only; the procedure step is still
    // created.
    EXPECT_EQ(StepCount(later), 1);
}

// Runs each test above once per backend in the list, with the backend as part of the test name, so
// the expected values have to hold on all of them.
INSTANTIATE_TEST_SUITE_P(Db, ProceduresTest, FENK_DB_BACKENDS_WITH_ODBC, test::BackendName);

}  // namespace
}  // namespace fenk
