// The data module on real databases: settings, keys, statements, the apply
// after post and the message transaction.
#include <gtest/gtest.h>

#include "DbFixture.h"
#include "data/DatasetHelpers.h"
#include "data/FieldHelpers.h"

namespace fenk {
namespace {

using platform::EDatabaseError;

// Adds nothing to the shared fixture; its own name lets the instantiation at the end run these
// tests for every listed backend.
class DataModuleTest : public test::DbTest {};

// One row fills a different column for each type code: S reads DVSTRING, L D1LOGIC, N1 DFNUMBER1,
// N2 DFNUMBER2 and D DDDATUM, so a mixed-up column shows as a wrong value. Section, item and code
// are asked in varying letter case, because none of them may depend on it.
TEST_P(DataModuleTest, ReadSettingAnswersEveryTypeCodeAndTheMissingValues) {
    Exec(
        "INSERT INTO TBINITIALISATIE (DVSECTIE, DVITEM, DVSTRING, D1LOGIC, DFNUMBER1, DFNUMBER2, DDDATUM) "
        "VALUES ('Koppeling OLO', 'Alles', 'tekst', 'T', 42, 2.5, '2024-03-05 13:45:30')");
    Exec("INSERT INTO TBINITIALISATIE (DVSECTIE, DVITEM) VALUES ('Koppeling OLO', 'Leeg')");
    // The doubled quote is SQL for a single one, so the stored item holds one quote, just as it is
    // asked for at the end of the test.
    Exec(
        "INSERT INTO TBINITIALISATIE (DVSECTIE, DVITEM, DVSTRING) "
        "VALUES ('Koppeling OLO', 'Woonplaatsnaam ''s-Hertogenbosch', 'Den Bosch')");
    auto dm = NewDataModule();

    EXPECT_EQ(dm->ReadSetting("KOPPELING olo", "alles", "S").text, "tekst");
    EXPECT_EQ(dm->ReadSetting("Koppeling OLO", "Alles", "l").text, "T");
    EXPECT_EQ(dm->ReadSetting("Koppeling OLO", "Alles", "N1").number, 42);
    EXPECT_EQ(dm->ReadSetting("Koppeling OLO", "Alles", "n2").number, 2.5);
    EXPECT_EQ(dm->ReadSetting("Koppeling OLO", "Alles", "D").date,
              TDateTime::FromDateTime(2024, 3, 5, 13, 45, 30));
    // An unknown type code such as Q selects no column, so the value passed in must come back
    // unchanged, even though the row exists.
    TSettingValue passed;
    passed.text = "as passed";
    EXPECT_EQ(dm->ReadSetting("Koppeling OLO", "Alles", "Q", passed).text, "as passed");

    // Missing settings.
    EXPECT_EQ(dm->ReadSetting("Koppeling OLO", "Nergens", "S").text, "");
    EXPECT_EQ(dm->ReadSetting("Koppeling OLO", "Nergens", "L").text, "");
    EXPECT_EQ(dm->ReadSetting("Koppeling OLO", "Nergens", "N1").number, 0);
    // A missing N2 setting gives this tiny number and not 0, which keeps it apart from an empty
    // column of a present row, where exactly 0 comes back. As an integer it still reads as 0.
    EXPECT_EQ(dm->ReadSetting("Koppeling OLO", "Nergens", "N2").number, 1.5E-45);
    EXPECT_EQ(dm->ReadSetting("Koppeling OLO", "Nergens", "N2").AsInteger(), 0);
    // Dates make the same distinction: a missing row gives 1 January 1900, an empty column the
    // zero date.
    EXPECT_EQ(dm->ReadSetting("Koppeling OLO", "Nergens", "D").date, TDateTime::FromDate(1900, 1, 1));
    // Empty columns of a present row.
    EXPECT_EQ(dm->ReadSetting("Koppeling OLO", "Leeg", "S").text, "");
    EXPECT_EQ(dm->ReadSetting("Koppeling OLO", "Leeg", "N2").number, 0);
    EXPECT_TRUE(dm->ReadSetting("Koppeling OLO", "Leeg", "D").date.IsZero());
    // A quote in the item is a value, never statement text.
    EXPECT_EQ(dm->ReadSetting("Koppeling OLO", "Woonplaatsnaam 's-Hertogenbosch", "S").text, "Den Bosch");
}

TEST_P(DataModuleTest, SettingsOfASectionAreReadOnceUntilForgotten) {
    Exec(
        "INSERT INTO TBINITIALISATIE (DVSECTIE, DVITEM, DVSTRING) VALUES ('Koppeling OLO', 'Eerste', 'een')");
    Exec(
        "INSERT INTO TBINITIALISATIE (DVSECTIE, DVITEM, DVSTRING) VALUES ('Plaatsen', 'Woonplaatsnaam "
        "Reahûs', "
        "'Rea')");
    Exec("INSERT INTO TBINITIALISATIE (DVSECTIE, DVITEM, DVSTRING) VALUES ('Plaatsen', 'Sneek', 'Snits')");
    auto dm = NewDataModule();
    EXPECT_EQ(dm->ReadSetting("koppeling olo", "EERSTE", "S").text, "een");
    // Changed in the table without telling the data module, so only a fresh read could show
    // 'twee'.
    Exec("UPDATE TBINITIALISATIE SET DVSTRING = 'twee' WHERE DVITEM = 'Eerste'");
    EXPECT_EQ(dm->ReadSetting("Koppeling OLO", "Eerste", "S").text, "een");  // kept for the message
    // The item is in no row, so it is answered as empty text, like any missing setting.
    EXPECT_EQ(dm->ReadSetting("Koppeling OLO", "Tweede", "S").text, "");
    // Texts outside ASCII are compared by the database, whose upper() may know more letters.
    EXPECT_EQ(dm->ReadSetting("Plaatsen", "Woonplaatsnaam Reahûs", "S").text, "Rea");
    EXPECT_EQ(dm->ReadSetting("PLAATSEN", "SNEEK", "S").text, "Snits");
    // Drops what was kept; the next ReadSetting goes back to the table and finds 'twee'.
    dm->ForgetSettings();
    EXPECT_EQ(dm->ReadSetting("Koppeling OLO", "Eerste", "S").text, "twee");
}

TEST_P(DataModuleTest, MaxKeyIsTheHighestKeyAndZeroForAnEmptyTable) {
    auto dm = NewDataModule();
    EXPECT_EQ(dm->MaxKey("TBADVIEZEN"), 0);
    // Values travel as named, typed parameters. The second insert leaves the date out, so exactly
    // one of the two rows can match the date count below.
    dm->ExecuteSql("INSERT INTO TBADVIEZEN (DVCODEADVIESINSTANTIES, DDAANVRAAGDATUM) VALUES (:code, :datum)",
                   {{"code", std::string("BRW")}, {"datum", TDateTime::FromDate(2024, 3, 1)}});
    dm->ExecuteSql("INSERT INTO TBADVIEZEN (DVCODEADVIESINSTANTIES) VALUES (:code)",
                   {{"code", std::string("GGD")}});
    EXPECT_EQ(dm->MaxKey("TBADVIEZEN"), QueryInt("SELECT max(DNKEY) FROM TBADVIEZEN"));
    // The query yields two rows and the comparison is with the first: BRW, inserted first, must
    // have the lower key.
    EXPECT_EQ(QueryText("SELECT DVCODEADVIESINSTANTIES FROM TBADVIEZEN ORDER BY DNKEY"), "BRW");
    EXPECT_EQ(QueryInt("SELECT count(*) FROM TBADVIEZEN WHERE DDAANVRAAGDATUM = '2024-03-01 00:00:00'"), 1);
    // A table name cannot be a bound parameter and has to stand in the statement itself, so text
    // that goes beyond a name must end in EDatabaseError.
    EXPECT_THROW(dm->MaxKey("TBADVIEZEN; DROP TABLE TBADVIEZEN"), EDatabaseError);
}

TEST_P(DataModuleTest, PostedRowIsInsertedWithTheKeyTheDatabaseGaveIt) {
    auto dm = NewDataModule();
    auto& ds = dm->TblTbWorker;
    // No row has key -1, so the dataset opens with all fields of the table and no rows, ready for
    // Insert.
    ASSERT_TRUE(OpenQuery(ds, "select * from TBTOESTEMMINGEN where dnkey = -1"));
    EXPECT_TRUE(DataSetEmpty(ds));
    ds.Insert();
    SetFieldInteger(ds.FieldByName("DNKEYOMGVERGUNNINGEN"), 7);
    SetFieldString(ds.FieldByName("DVBESCHRIJVING"), "Kappen van één boom");
    SetFieldFloat(ds.FieldByName("DFOPPBRUTO"), 12.5);
    // A zero set through SetFieldFloat is to land as NULL while 12.5 is kept; the count below
    // checks both in the same row.
    SetFieldFloat(ds.FieldByName("DFOPPGEBR"), 0);
    ds.Post();
    // Post applies the row at once and takes over the key the database generated, both in
    // LastInsertedKey and in the DNKEY field.
    ASSERT_TRUE(ds.LastInsertedKey().has_value());
    EXPECT_EQ(*ds.LastInsertedKey(), dm->MaxKey("TBTOESTEMMINGEN"));
    EXPECT_EQ(ds.FieldByName("DNKEY").AsLargeInt(), *ds.LastInsertedKey());
    EXPECT_EQ(QueryText("SELECT DVBESCHRIJVING FROM TBTOESTEMMINGEN"), "Kappen van één boom");
    EXPECT_EQ(QueryInt("SELECT count(*) FROM TBTOESTEMMINGEN WHERE DFOPPGEBR IS NULL AND DFOPPBRUTO = 12.5"),
              1);

    // This second Post becomes an update that must find the row just inserted, so it relies on
    // DNKEY having been filled in.
    ds.Edit();
    ds.FieldByName("DVWERKZAAMHEDEN").SetAsString("Bouwen");
    ds.Post();
    EXPECT_EQ(QueryText("SELECT DVWERKZAAMHEDEN FROM TBTOESTEMMINGEN"), "Bouwen");
}

TEST_P(DataModuleTest, RefusedRowIsLoggedAndTheTransactionGoesOn) {
    CaptureLog(3);
    Exec("INSERT INTO TBADVIEZEN (DVCODEADVIESINSTANTIES) VALUES ('BRW')");
    const long long existing = QueryInt("SELECT max(DNKEY) FROM TBADVIEZEN");
    auto dm = NewDataModule();
    // Both posts share one transaction. PostgreSQL refuses further statements after a failed one
    // unless it is undone to a savepoint, so the refusal has to be contained for the RWS row and
    // the commit to succeed.
    TMessageTransaction tx(*dm);
    auto& ds = dm->TblTbWorker;
    ASSERT_TRUE(OpenQuery(ds, "select * from TBADVIEZEN where dnkey = -1"));
    ds.Insert();
    ds.FieldByName("DNKEY").SetAsInteger(existing);  // the database refuses a second row with this key
    ds.FieldByName("DVCODEADVIESINSTANTIES").SetAsString("GGD");
    EXPECT_NO_THROW(ds.Post());
    // A refused insert must leave no key behind, or a caller would link other rows to a record
    // that does not exist.
    EXPECT_FALSE(ds.LastInsertedKey().has_value());

    ds.Insert();
    ds.FieldByName("DVCODEADVIESINSTANTIES").SetAsString("RWS");
    ds.Post();
    tx.Commit();
    EXPECT_NE(LogText().find("Update van dataset 'TblTbWorker' mislukt! (1 fouten)"), std::string::npos)
        << LogText();
    // Two rows are the BRW row from the start and the RWS row; GGD was refused.
    EXPECT_EQ(QueryInt("SELECT count(*) FROM TBADVIEZEN"), 2);
    EXPECT_EQ(QueryInt("SELECT count(*) FROM TBADVIEZEN WHERE DVCODEADVIESINSTANTIES = 'RWS'"), 1);
}

TEST_P(DataModuleTest, ARowATriggerRejectsIsLoggedLikeAConstraintViolation) {
    // PostgreSQL triggers call a function, SQLite triggers hold their statements themselves. Both
    // versions refuse only the code 'NEE' and let other rows through.
    if (OnPostgreSql()) {
        Exec(
            "CREATE FUNCTION weiger_advies() RETURNS trigger AS $$ BEGIN IF NEW.DVCODEADVIESINSTANTIES = "
            "'NEE' "
            "THEN RAISE EXCEPTION 'advies geweigerd'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
        Exec(
            "CREATE TRIGGER weiger_advies BEFORE INSERT OR UPDATE ON TBADVIEZEN FOR EACH ROW EXECUTE "
            "FUNCTION "
            "weiger_advies()");
    } else {
        Exec(
            "CREATE TRIGGER weiger_advies BEFORE INSERT ON TBADVIEZEN WHEN NEW.DVCODEADVIESINSTANTIES = "
            "'NEE' "
            "BEGIN SELECT RAISE(ABORT, 'advies geweigerd'); END");
    }
    CaptureLog(1);
    auto dm = NewDataModule();
    TMessageTransaction tx(*dm);
    auto& ds = dm->TblTbWorker;
    ASSERT_TRUE(OpenQuery(ds, "select * from TBADVIEZEN where dnkey = -1"));
    // The rejected code goes first, so that the BRW row proves the transaction still takes rows
    // after the trigger raised.
    for (const char* code : {"NEE", "BRW"}) {
        ds.Insert();
        ds.FieldByName("DVCODEADVIESINSTANTIES").SetAsString(code);
        EXPECT_NO_THROW(ds.Post()) << code;
    }
    tx.Commit();
    EXPECT_NE(LogText().find("Update van dataset 'TblTbWorker' mislukt! (1 fouten)"), std::string::npos)
        << LogText();
    EXPECT_EQ(QueryText("SELECT DVCODEADVIESINSTANTIES FROM TBADVIEZEN"), "BRW");
    EXPECT_EQ(QueryInt("SELECT count(*) FROM TBADVIEZEN"), 1);
}

TEST_P(DataModuleTest, FailedReadInsideATransactionIsSwallowedAndTheRestCommits) {
    auto dm = NewDataModule();
    dm->BeginTransaction();
    dm->ExecuteSql("INSERT INTO TBADVIEZEN (DVCODEADVIESINSTANTIES) VALUES (:c)",
                   {{"c", std::string("BRW")}});
    // OpenQuery turns the database error into false and leaves an empty dataset. The open
    // transaction must survive it, or the GGD insert and the commit below would fail.
    EXPECT_FALSE(OpenQuery(dm->TblTbWorker, "select * from TBBESTAATNIET"));
    EXPECT_TRUE(DataSetEmpty(dm->TblTbWorker));
    dm->ExecuteSql("INSERT INTO TBADVIEZEN (DVCODEADVIESINSTANTIES) VALUES (:c)",
                   {{"c", std::string("GGD")}});
    EXPECT_NO_THROW(dm->Commit());
    EXPECT_EQ(QueryInt("SELECT count(*) FROM TBADVIEZEN"), 2);
}

TEST_P(DataModuleTest, CommitAfterAnUncaughtFailureRollsBackAndRaises) {
    auto dm = NewDataModule();
    dm->BeginTransaction();
    dm->ExecuteSql("INSERT INTO TBADVIEZEN (DVCODEADVIESINSTANTIES) VALUES (:c)",
                   {{"c", std::string("BRW")}});
    // MaxKey lets the error out, unlike OpenQuery, and that marks the transaction as failed.
    EXPECT_THROW(dm->MaxKey("TBBESTAATNIET"), EDatabaseError);
    // Commit must not report success for half the work: it rolls back, raises and leaves no
    // transaction open, so the BRW row inserted earlier is gone too.
    EXPECT_THROW(dm->Commit(), EDatabaseError);
    EXPECT_FALSE(dm->InTransaction());
    EXPECT_EQ(QueryInt("SELECT count(*) FROM TBADVIEZEN"), 0);
}

// The TEST_P bodies run only through this line, once for each backend in the list, with
// BackendName supplying the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Db, DataModuleTest, FENK_DB_BACKENDS_WITH_ODBC, test::BackendName);

}  // namespace
}  // namespace fenk
