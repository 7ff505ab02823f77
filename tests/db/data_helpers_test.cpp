// Dataset helpers, the version gate on the administrative views, refreshing
// a dataset, notices, and the case-code lock.
#include <gtest/gtest.h>

#include "DbFixture.h"
#include "data/DatasetHelpers.h"
#include "database/DbDialect.h"

namespace fenk {
namespace {

using platform::EDatabaseError;

class HelpersTest : public test::DbTest {
protected:
    // Replaces the view by one that reports the given version. It drops first because SQLite has
    // no CREATE OR REPLACE VIEW, and the version is pasted into the statement, so it must not
    // contain a quote.
    void SetDatabaseVersion(const std::string& version) {
        Exec("DROP VIEW VWADM_DATABASE_INFO");
        Exec("CREATE VIEW VWADM_DATABASE_INFO AS SELECT CAST('" + version +
             "' AS VARCHAR(20)) AS DATABASEVERSIE, CAST('x' AS VARCHAR(20)) AS LEEG");
    }
};

TEST_P(HelpersTest, OpenQueryOnAMissingTableIsFalseAndTheDatasetEmpty) {
    auto dm = NewDataModule();
    EXPECT_FALSE(OpenQuery(dm->TblTbWorker, "select * from TBBESTAATNIET"));
    EXPECT_FALSE(dm->TblTbWorker.Active());
    EXPECT_TRUE(DataSetEmpty(dm->TblTbWorker));
    // True means the statement could be opened, not that there are rows; a caller has to ask
    // DataSetEmpty for that.
    EXPECT_TRUE(OpenQuery(dm->TblTbWorker, "select * from TBADVIEZEN"));
    EXPECT_TRUE(DataSetEmpty(dm->TblTbWorker));
}

TEST_P(HelpersTest, ViewsAndColumnsAreFoundInAnyLetterCase) {
    auto dm = NewDataModule();
    EXPECT_TRUE(ViewExists(dm->SchemaCheckDataset, "vwadm_database_info"));
    EXPECT_TRUE(ViewExists(dm->SchemaCheckDataset, "VwPerceelAdressen"));
    EXPECT_FALSE(ViewExists(dm->SchemaCheckDataset, "VWBESTAATNIET"));
    EXPECT_FALSE(dm->SchemaCheckDataset.Active());
    EXPECT_TRUE(ColumnExists(dm->SchemaCheckDataset, "databaseversie", "select * from vwadm_database_info"));
    EXPECT_FALSE(ColumnExists(dm->SchemaCheckDataset, "VERSIE", "select * from vwadm_database_info"));
    EXPECT_THROW(ColumnExists(dm->SchemaCheckDataset, "X", "select * from TBBESTAATNIET"), EDatabaseError);
    EXPECT_EQ(DatabaseInfo(dm->DatabaseInfoDataset, dm->SchemaCheckDataset, "databaseversie"), "3.0.4.3");
    EXPECT_EQ(DatabaseInfo(dm->DatabaseInfoDataset, dm->SchemaCheckDataset, "GEENKOLOM"), "");
}

TEST_P(HelpersTest, TheVersionGateReadsTheRealView) {
    auto dm = NewDataModule();
    EXPECT_TRUE(dm->IsDatabaseVersionAtLeast("3.0.4"));
    // Parts are compared as numbers: 3.0.10 is above 3.0.4, though as text it would sort below.
    // The two-part 3.1 and an empty version are answered with false.
    const std::pair<const char*, bool> cases[] = {
        {"3.0.4", true}, {"3.0.10", true}, {"3.10.1", true}, {"3.1", false}, {"", false}};
    for (const auto& [version, atLeast] : cases) {
        SetDatabaseVersion(version);
        EXPECT_EQ(dm->IsDatabaseVersionAtLeast("3.0.4"), atLeast) << version;
    }
    Exec("DROP VIEW VWADM_DATABASE_INFO");
    // Without the info view the version is unknown, which counts as too old and does not raise.
    EXPECT_FALSE(dm->IsDatabaseVersionAtLeast("3.0.4"));
    // Without the view list the error reaches the caller.
    Exec("DROP VIEW VWADM_VIEWS");
    EXPECT_THROW(dm->IsDatabaseVersionAtLeast("3.0.4"), EDatabaseError);
}

TEST_P(HelpersTest, TheVersionGateInsideATransactionLeavesItUsable) {
    Exec("DROP VIEW VWADM_VIEWS");
    auto dm = NewDataModule();
    dm->BeginTransaction();
    // The error reaches the caller, yet the transaction must stay usable: the insert and the
    // commit below succeed, where a failed MaxKey makes Commit raise.
    EXPECT_THROW(dm->IsDatabaseVersionAtLeast("3.0.4"), EDatabaseError);
    dm->ExecuteSql("INSERT INTO TBADVIEZEN (DVCODEADVIESINSTANTIES) VALUES (:c)",
                   {{"c", std::string("BRW")}});
    EXPECT_NO_THROW(dm->Commit());
    EXPECT_EQ(QueryInt("SELECT count(*) FROM TBADVIEZEN"), 1);
}

TEST_P(HelpersTest, RefreshDataSetReopensAndReturnsToTheRow) {
    for (const char* code : {"A", "B", "C"})
        Exec(std::string("INSERT INTO TBADVIEZEN (DVCODEADVIESINSTANTIES) VALUES ('") + code + "')");
    auto dm = NewDataModule();
    auto& ds = dm->TblTbWorker;
    dm->RefreshDataSet(ds, 0);  // closed: nothing happens
    EXPECT_FALSE(ds.Active());
    ASSERT_TRUE(OpenQuery(ds, "select * from TBADVIEZEN order by DNKEY"));
    ds.Next();
    // The cursor stands on B. Refreshing with key 0 must return to this same row and show the new
    // value 'B2'.
    const long long b = ds.FieldByName("DNKEY").AsLargeInt();
    Exec("UPDATE TBADVIEZEN SET DVCODEADVIESINSTANTIES = 'B2' WHERE DNKEY = " + std::to_string(b));
    dm->RefreshDataSet(ds, 0);
    EXPECT_EQ(ds.FieldByName("DVCODEADVIESINSTANTIES").AsString(), "B2");
    const long long c = QueryInt("SELECT max(DNKEY) FROM TBADVIEZEN");
    // A key other than 0 names the row to go to, here C, wherever the cursor stood before.
    dm->RefreshDataSet(ds, static_cast<double>(c));
    EXPECT_EQ(ds.FieldByName("DVCODEADVIESINSTANTIES").AsString(), "C");
    dm->RefreshDataSet(ds, 9999);  // gone: the first row
    EXPECT_EQ(ds.FieldByName("DVCODEADVIESINSTANTIES").AsString(), "A");
    // An error inside is suppressed; the dataset may be left closed.
    ds.SetCommandText("select * from TBBESTAATNIET");
    EXPECT_NO_THROW(dm->RefreshDataSet(ds, 0));
}

// One lock for every mask: OLO-R (5 digits) and OLO-R0 (4) share their codes,
// and a kind without a mask shares them with every other.
TEST_P(HelpersTest, TheCaseCodeLockOfAnyMaskWaitsForTheHolder) {
    if (!OnPostgreSql())
        GTEST_SKIP() << "SQLite serialises writers by BEGIN IMMEDIATE (see the connection tests)";
    auto holder = NewDataModule();
    auto waiter = NewDataModule();
    holder->BeginTransaction();
    holder->LockCaseCodes("OLO-R");
    for (const char* mask : {"OLO-R", "OLO-R0", ""}) {
        waiter->BeginTransaction();
        waiter->ExecuteSql("SET LOCAL lock_timeout = '200ms'");
        EXPECT_THROW(waiter->LockCaseCodes(mask), EDatabaseError) << "mask '" << mask << "'";
        waiter->Rollback();
    }
    holder->Commit();
    waiter->BeginTransaction();
    EXPECT_NO_THROW(waiter->LockCaseCodes("OLO-R0"));
    waiter->Commit();
    EXPECT_THROW(waiter->LockCaseCodes("OLO-R"), EDatabaseError);  // outside a transaction it holds nothing
}

// The Oracle form is plain SQL that PostgreSQL runs the same way: one row lock
// for all masks, which a transaction that has written its case (and so holds
// row locks of its own) still takes, and which a second transaction waits for.
TEST_P(HelpersTest, TheOracleCaseCodeLockIsOneRowForAllMasks) {
    if (!OnPostgreSql()) GTEST_SKIP() << "SQLite has no FOR UPDATE";
    const std::string lock = platform::CaseCodeLockSql(platform::TDialect::Oracle);
    Exec("INSERT INTO TBSOORTOMGVERG (DVMASKER, DNLENOPHOGER) VALUES ('OLO-R0', 4)");
    Exec("INSERT INTO TBSOORTOMGVERG (DVMASKER) VALUES (NULL)");
    auto holder = NewDataModule();
    auto waiter = NewDataModule();
    holder->BeginTransaction();
    holder->ExecuteSql(
        "INSERT INTO TBOMGVERGUNNING (DNKEYSOORTOMGVERG) SELECT max(DNKEY) FROM TBSOORTOMGVERG");
    holder->ExecuteSql(lock);
    waiter->BeginTransaction();
    waiter->ExecuteSql(
        "INSERT INTO TBOMGVERGUNNING (DNKEYSOORTOMGVERG) SELECT min(DNKEY) FROM TBSOORTOMGVERG");
    waiter->ExecuteSql("SET LOCAL lock_timeout = '200ms'");
    EXPECT_THROW(waiter->ExecuteSql(lock), EDatabaseError);
    waiter->Rollback();
    holder->Commit();
    waiter->BeginTransaction();
    EXPECT_NO_THROW(waiter->ExecuteSql(lock));
    waiter->Commit();
}

// The highest case code of a mask is read under the case-code lock, so it
// must cost one index entry however many cases the kind has, also before the
// planner has statistics of the table (a max() over the range was then planned
// as a scan of every code of the kind).
TEST_P(HelpersTest, TheHighestCaseCodeIsReadFromTheTopOfTheIndex) {
    if (OnOdbc()) GTEST_SKIP() << "the same PostgreSQL as the native run";
    Exec("INSERT INTO TBSOORTOMGVERG (DVMASKER, DNLENOPHOGER) VALUES ('OLO-T', 5)");
    const long long kind = QueryInt("SELECT max(DNKEY) FROM TBSOORTOMGVERG");
    const std::string k = std::to_string(kind);
    if (OnPostgreSql()) {
        Exec("INSERT INTO TBOMGVERGUNNING (DNKEYSOORTOMGVERG, DVZAAKCODE) SELECT " + k +
             ", 'OLO-T' || lpad(g::text, 5, '0') FROM generate_series(1, 3000) g");
    } else {
        Exec(
            "INSERT INTO TBOMGVERGUNNING (DNKEYSOORTOMGVERG, DVZAAKCODE) WITH RECURSIVE g(n) AS"
            " (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < 3000) SELECT " +
            k + ", 'OLO-T' || substr('00000' || n, -5) FROM g");
    }
    Exec("INSERT INTO TBOMGVERGUNNING (DNKEYSOORTOMGVERG, DVZAAKCODE) VALUES (" + k + ", NULL)");
    const std::string fromWhere =
        " from TBOMGVERGUNNING where DVZAAKCODE > 'OLO-T' and DVZAAKCODE <= "
        "'OLO-Tzzzzz' and DNKEYSOORTOMGVERG = " +
        k;
    const auto dialect = OnPostgreSql() ? platform::TDialect::PostgreSQL : platform::TDialect::SQLite;
    const std::string query = platform::HighestValueQuery(dialect, "DVZAAKCODE", "MAXCODE", fromWhere);
    EXPECT_EQ(QueryText(query), "OLO-T03000");
    EXPECT_EQ(QueryText(platform::HighestValueQuery(dialect, "DVZAAKCODE", "MAXCODE",
                                                    fromWhere + " and DNKEY < 0")),
              "");
    if (!OnPostgreSql()) return;
    // No ANALYZE has run: the plan must still stop at the first entry.
    Exec(
        "CREATE FUNCTION fenk_explain(q text) RETURNS SETOF text LANGUAGE plpgsql AS $f$ DECLARE r text; "
        "BEGIN"
        " FOR r IN EXECUTE 'EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY OFF) ' || q LOOP RETURN NEXT r;"
        " END LOOP; END $f$");
    const std::string plan = QueryText(
        "SELECT string_agg(line, chr(10)) FROM (SELECT * FROM fenk_explain($q$" + query + "$q$)) p(line)");
    EXPECT_EQ(plan.find("rows=3000"), std::string::npos) << plan;
    EXPECT_NE(plan.find("actual rows=1 "), std::string::npos) << plan;
}

TEST_P(HelpersTest, ANoticeIsWrittenToTheLogOnceAndNeverWaits) {
    CaptureLog(1);
    ShowNotice("");
    // The line breaks are folded into one space and the last one is dropped, so the notice takes a
    // single line in the log.
    ShowNotice("Aanmaken map is mislukt!\r\n\r\n/zaken/2024/X1\r\n");
    // The answer comes back at once, with nobody there to press a button, and the question is
    // logged like a notice.
    EXPECT_EQ(NoticeDialog("Doorgaan?", TNoticeKind::Confirmation, nbYes | nbNo, "", -1, -1, 0),
              TNoticeResult::Yes);
    const std::string log = LogText();
    EXPECT_NE(log.find("TNotice - Aanmaken map is mislukt! /zaken/2024/X1"), std::string::npos) << log;
    EXPECT_EQ(log.find("TNotice - \r"), std::string::npos) << log;
    size_t count = 0;
    for (size_t at = log.find("TNotice"); at != std::string::npos; at = log.find("TNotice", at + 1)) ++count;
    // Two entries are the folder notice and the question; the empty notice must add none.
    EXPECT_EQ(count, 2u) << log;
}

INSTANTIATE_TEST_SUITE_P(Db, HelpersTest, FENK_DB_BACKENDS_WITH_ODBC, test::BackendName);

}  // namespace
}  // namespace fenk
