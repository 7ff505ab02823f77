// The client dataset on real databases: fields and types, navigation,
// calculated fields and filters, the apply of changes, texts on every
// transport, and error texts.
#include <gtest/gtest.h>

#include "DbFixture.h"
#include "data/ConnectionSetup.h"
#include "data/DatasetHelpers.h"
#include "data/FieldHelpers.h"
#include "infrastructure/TextHelpers.h"

namespace fenk {
namespace {

using platform::EDatabaseError;
using platform::TDataSetState;
using platform::TFieldType;

// Runs client datasets of a TDataModule against real databases and compares what a dataset shows
// with what the database holds. The parameterised tests share one path: rows go in through Exec, a
// module from NewDataModule opens a statement on one of its datasets, and the result is read back
// through fields or through QueryInt, which does not use that dataset. Exact counts such as 4 or 3
// rows hold only if the tables start empty in each test. The encoding test at the end stands
// apart: it builds its own server database and drops it again.
class DataSetTest : public test::DbTest {
protected:
    // The rows go in without a DNKEY, so the database hands out the keys, and the tests that order
    // by DNKEY expect BRW, GGD, WLS, RWS. DDRAPPELDATUM is left out on purpose of the insert's
    // column list and so stays NULL, which the NULL checks and the update test rely on.
    void SeedAdvice() {
        for (const char* code : {"BRW", "GGD", "WLS", "RWS"}) {
            Exec(std::string(
                     "INSERT INTO TBADVIEZEN (DNKEYOMGVERGUNNINGEN, DVCODEADVIESINSTANTIES, DDAANVRAAGDATUM) "
                     "VALUES (7, '") +
                 code + "', '2024-03-01 10:20:30')");
        }
    }
};

TEST_P(DataSetTest, FieldsCarryTheirTypesAndNamesAreFoundInAnyCase) {
    SeedAdvice();
    auto dm = NewDataModule();
    auto& ds = dm->TblTbWorker;
    ASSERT_TRUE(OpenQuery(ds, "select * from TBADVIEZEN order by DNKEY"));
    EXPECT_EQ(ds.RecordCount(), 4);
    EXPECT_EQ(ds.FieldByName("dnkeyomgvergunningen").DataType(), TFieldType::Integer);
    EXPECT_EQ(ds.FieldByName("DvCodeAdviesInstanties").AsString(), "BRW");
    EXPECT_EQ(ds.FieldByName("DDAANVRAAGDATUM").DataType(), TFieldType::DateTime);
    EXPECT_EQ(ds.FieldByName("DDAANVRAAGDATUM").AsDateTime(),
              TDateTime::FromDateTime(2024, 3, 1, 10, 20, 30));
    EXPECT_TRUE(ds.FieldByName("DDRAPPELDATUM").IsNull());
    // A NULL date reads as a zero date and as an empty text, without an exception. Only IsNull
    // tells it apart from a value that is really there.
    EXPECT_TRUE(ds.FieldByName("DDRAPPELDATUM").AsDateTime().IsZero());
    EXPECT_EQ(ds.FieldByName("DDRAPPELDATUM").AsString(), "");
    // The two lookups differ on an unknown name: FindField answers nullptr, FieldByName throws.
    // Code that may meet an absent column has to use FindField.
    EXPECT_EQ(ds.FindField("GEENVELD"), nullptr);
    EXPECT_THROW(ds.FieldByName("GEENVELD"), platform::EDataSetError);

    // A date column read through an expression still becomes a date field.
    ASSERT_TRUE(OpenQuery(ds, "select max(DDAANVRAAGDATUM) as LAATSTE, count(*) as AANTAL from TBADVIEZEN"));
    // SQLite gives an expression such as max() no declared column type, so the date cannot be
    // recognised from the table definition there. The time part must survive as well: 10:20:30,
    // not midnight.
    EXPECT_EQ(ds.FieldByName("LAATSTE").AsDateTime(), TDateTime::FromDateTime(2024, 3, 1, 10, 20, 30));
    EXPECT_EQ(ds.FieldByName("AANTAL").AsInteger(), 4);

    // An empty text is no NULL, on the native result conversion as on the others.
    ASSERT_TRUE(OpenQuery(ds,
                          "select DVCODEADVIESINSTANTIES, '' as LEEG, DDRAPPELDATUM, CAST(NULL AS "
                          "VARCHAR(5)) AS NIETS from TBADVIEZEN order by DNKEY"));
    // LEEG and NIETS both read as empty text, yet only NIETS is NULL. The ordinary column and the
    // NULL date in the same row make sure that one column's NULL state does not spill over to its
    // neighbours.
    EXPECT_FALSE(ds.FieldByName("LEEG").IsNull());
    EXPECT_EQ(ds.FieldByName("LEEG").AsString(), "");
    EXPECT_TRUE(ds.FieldByName("NIETS").IsNull());
    EXPECT_TRUE(ds.FieldByName("DDRAPPELDATUM").IsNull());

    // Of two columns of one name the first is the field; among many names
    // that share their length and most letters each finds its own column.
    ASSERT_TRUE(OpenQuery(ds, "select 1 as DNKEY, 2 as dnkey, 3 as DnKeyX"));
    EXPECT_EQ(ds.FieldByName("DNKEY").AsInteger(), 1);
    EXPECT_EQ(ds.FieldByName("dnKeyx").AsInteger(), 3);
    std::string wide = "select ";
    // Builds 40 names of five characters that differ only in the second and fourth: 0 is VA_AX, 25
    // is VZ_AX, 26 is VA_BX, 39 is VN_BX. Each column's value is its own index, so a lookup that
    // lands on the wrong column shows at once.
    for (int i = 0; i < 40; ++i)
        wide += (i ? ", " : "") + std::to_string(i) + " as V" + char('A' + i % 26) + "_" +
                char('A' + i / 26) + "X";
    ASSERT_TRUE(OpenQuery(ds, wide));
    for (int i = 0; i < 40; ++i) {
        // The same name in lower case: for 27 it is vb_bx, which must find VB_BX and read 27.
        const std::string name = std::string("v") + char('a' + i % 26) + "_" + char('a' + i / 26) + "x";
        ASSERT_NE(ds.FindField(name), nullptr) << name;
        EXPECT_EQ(ds.FindField(name)->AsInteger(), i) << name;
    }
    // VA_CX would be index 52, beyond the 40 columns. It has the length and most letters of real
    // names, so a lookup that compares less than the whole name would wrongly find one.
    EXPECT_EQ(ds.FindField("VA_CX"), nullptr);
}

TEST_P(DataSetTest, NavigationAndLocateWalkTheCachedRows) {
    SeedAdvice();
    auto dm = NewDataModule();
    auto& ds = dm->TblTbWorker;
    ASSERT_TRUE(OpenQuery(ds, "select * from TBADVIEZEN order by DNKEY"));
    EXPECT_TRUE(ds.Bof());
    EXPECT_FALSE(ds.Eof());
    EXPECT_FALSE(DataSetEmpty(ds));
    std::vector<std::string> codes;
    // Eof turns true only when Next is called on the last row, so the loop body sees all four
    // rows, the last included.
    for (ds.First(); !ds.Eof(); ds.Next())
        codes.push_back(ds.FieldByName("DVCODEADVIESINSTANTIES").AsString());
    EXPECT_EQ(codes, (std::vector<std::string>{"BRW", "GGD", "WLS", "RWS"}));
    ds.Last();
    EXPECT_EQ(ds.FieldByName("DVCODEADVIESINSTANTIES").AsString(), "RWS");
    ds.Prior();
    EXPECT_EQ(ds.FieldByName("DVCODEADVIESINSTANTIES").AsString(), "WLS");
    EXPECT_TRUE(ds.Locate("DVCODEADVIESINSTANTIES", std::string("GGD")));
    // The key is kept to prove two things below: a failed Locate leaves the cursor on GGD, and a
    // double finds an integer key.
    const long long ggd = ds.FieldByName("DNKEY").AsLargeInt();
    EXPECT_FALSE(ds.Locate("DVCODEADVIESINSTANTIES", std::string("ggd")));  // texts exactly
    EXPECT_EQ(ds.FieldByName("DNKEY").AsLargeInt(), ggd);                   // unmoved
    EXPECT_TRUE(ds.Locate("DNKEY", static_cast<double>(ggd)));              // numbers as numbers
    ds.Close();
    EXPECT_TRUE(DataSetEmpty(ds));

    // A single row walked off at either end is still no empty dataset.
    ASSERT_TRUE(OpenQuery(ds, "select * from TBADVIEZEN where DVCODEADVIESINSTANTIES = 'GGD'"));
    // Next on the only row sets Eof but leaves Bof false, since the cursor did not move backwards.
    // DataSetEmpty therefore cannot be a test of Eof alone; the row is still there.
    ds.Next();
    EXPECT_TRUE(ds.Eof());
    EXPECT_FALSE(ds.Bof());
    EXPECT_FALSE(DataSetEmpty(ds));
    ds.Last();
    ds.Prior();
    EXPECT_TRUE(ds.Bof());
    EXPECT_FALSE(DataSetEmpty(ds));
    // The counterpart without rows: stepping both ways must neither fail nor make the dataset look
    // filled.
    ASSERT_TRUE(OpenQuery(ds, "select * from TBADVIEZEN where dnkey = -1"));
    ds.Next();
    ds.Prior();
    EXPECT_TRUE(DataSetEmpty(ds));
}

TEST_P(DataSetTest, UpdateFindsItsRowByKeyAndTheValuesTheChangedColumnsHad) {
    SeedAdvice();
    CaptureLog(2);
    auto dm = NewDataModule();
    auto& ds = dm->TblTbWorker;
    ASSERT_TRUE(OpenQuery(ds, "select * from TBADVIEZEN where DVCODEADVIESINSTANTIES = 'GGD'"));
    // Another user changes the column after it was read.
    Exec("UPDATE TBADVIEZEN SET DVCODEADVIESINSTANTIES = 'GGD2' WHERE DVCODEADVIESINSTANTIES = 'GGD'");
    // Post looks for the row by its key and by the value the changed column had when read, 'GGD'.
    // The database now holds 'GGD2', so no row matches and the other user's change is not
    // overwritten. Because Post does not throw, the log line is where the refusal shows.
    ds.Edit();
    ds.FieldByName("DVCODEADVIESINSTANTIES").SetAsString("MINE");
    ds.Post();  // matches no row: refused, logged, not raised
    EXPECT_NE(LogText().find("Update van dataset 'TblTbWorker' mislukt! (1 fouten)"), std::string::npos)
        << LogText();
    EXPECT_EQ(QueryInt("SELECT count(*) FROM TBADVIEZEN WHERE DVCODEADVIESINSTANTIES = 'MINE'"), 0);

    // A change to another column of the same row goes through.
    ASSERT_TRUE(OpenQuery(ds, "select * from TBADVIEZEN where DVCODEADVIESINSTANTIES = 'WLS'"));
    Exec("UPDATE TBADVIEZEN SET DDADVIESDATUM = '2024-04-01 00:00:00' WHERE DVCODEADVIESINSTANTIES = 'WLS'");
    ds.Edit();
    // Only the changed column takes part in the condition and in the SET list, so the other user's
    // DDADVIESDATUM neither blocks the update nor gets lost. The old DDRAPPELDATUM is NULL, which
    // the condition must match as NULL, since in SQL a comparison with = NULL finds nothing.
    ds.FieldByName("DDRAPPELDATUM").SetAsDateTime(TDateTime::FromDate(2024, 3, 15));
    ds.Post();
    EXPECT_EQ(QueryInt("SELECT count(*) FROM TBADVIEZEN WHERE DDRAPPELDATUM = '2024-03-15 00:00:00' "
                       "AND DDADVIESDATUM = '2024-04-01 00:00:00'"),
              1);
}

TEST_P(DataSetTest, DeleteAfterPostAndDeleteAppliesOnQryTst) {
    SeedAdvice();
    auto dm = NewDataModule();
    auto& ds = dm->QryTst;
    ds.SetCommandText("select * from TBADVIEZEN order by DNKEY");
    ds.Open();
    ds.Next();
    // The cursor stands on GGD, the second row. After the delete it rests on the row that
    // followed, WLS, and the table already has 3 rows although the test never calls ApplyUpdates:
    // this dataset applies its changes itself.
    ds.Delete();
    EXPECT_EQ(ds.FieldByName("DVCODEADVIESINSTANTIES").AsString(), "WLS");
    EXPECT_EQ(QueryInt("SELECT count(*) FROM TBADVIEZEN"), 3);
    EXPECT_EQ(QueryInt("SELECT count(*) FROM TBADVIEZEN WHERE DVCODEADVIESINSTANTIES = 'GGD'"), 0);
    ds.Edit();
    ds.FieldByName("DVCODEADVIESINSTANTIES").SetAsString("WLZ");
    // Cancel brings back WLS and leaves no pending change, so ChangeCount is 0 and nothing would
    // reach the database later.
    ds.Cancel();
    EXPECT_EQ(ds.FieldByName("DVCODEADVIESINSTANTIES").AsString(), "WLS");
    EXPECT_EQ(ds.ChangeCount(), 0);
}

TEST_P(DataSetTest, FixedFieldsCalculatedFieldsAndFilters) {
    Exec(
        "INSERT INTO TBTERMIJNBEWSTAPPEN (DNKEYOMGVERGUNNINGEN, DNVOLGNR, DVVOORWAARDEJN, DVEENHEIDJA, "
        "DNVOLGNRNEE, "
        "DVCODEMEDEWERKERS) VALUES (9, 1001, 'N', 'We', 1002, 'JB')");
    Exec(
        "INSERT INTO TBTERMIJNBEWSTAPPEN (DNKEYOMGVERGUNNINGEN, DNVOLGNR, DVVOORWAARDEJN, DNVOLGNRNEE) "
        "VALUES (9, 1002, 'F', 1003)");
    auto dm = NewDataModule();
    int calculated = 0;
    // The handler has to be set before Open, because the calculated values are filled in while the
    // rows are loaded. The counter shows one call for each of the two rows.
    dm->QryTermijnStCalcFields = [&](TClientDataSet& ds) {
        ++calculated;
        ds.FieldByName("Volgende").SetAsInteger(ds.FieldByName("DNVOLGNRNEE").AsInteger() + 1);
    };
    auto& ds = dm->QryTstappen;
    ds.SetCommandText(
        "select DNKEY, DNVOLGNR, DVVOORWAARDEJN, DVEENHEIDJA, DNVOLGNRNEE, DVCODEMEDEWERKERS, "
        "DNKEYOMGVERGUNNINGEN from TBTERMIJNBEWSTAPPEN order by DNVOLGNR");
    ds.Open();
    // The statement gives 7 columns, but this dataset brings a fixed list of 41 fields. Volgende
    // sits at index 7 and is filled by the handler: for the first row 1002 + 1 = 1003.
    EXPECT_EQ(ds.FieldCount(), 41);
    EXPECT_EQ(ds.Fields(7).FieldName(), "Volgende");
    EXPECT_EQ(calculated, 2);
    EXPECT_EQ(ds.FieldByName("Volgende").AsInteger(), 1003);
    EXPECT_EQ(ds.FieldByName("DVEENHEIDJA").AsString(), "We");
    EXPECT_EQ(ds.FieldByName("DVCODEMEDEWERKERS").AsString(), "JB   ");  // fixed text, padded to its size
    EXPECT_TRUE(ds.FieldByName("DDDEADLINE").IsNull());                  // not selected: offered, empty
    // Editing a row posts it at once and recalculates it.
    ds.Edit();
    ds.FieldByName("DNVOLGNRNEE").SetAsInteger(1010);
    // DDDEADLINE is not among the selected columns, yet as a fixed field it can be set and is
    // written to the table. The stored value is NULL, as is the field before the edit, so the row
    // is still found.
    ds.FieldByName("DDDEADLINE").SetAsDateTime(TDateTime::FromDate(2024, 5, 1));
    ds.Post();
    EXPECT_EQ(ds.FieldByName("Volgende").AsInteger(), 1011);
    EXPECT_EQ(QueryInt("SELECT DNVOLGNRNEE FROM TBTERMIJNBEWSTAPPEN WHERE DNVOLGNR = 1001"), 1010);
    EXPECT_EQ(QueryInt("SELECT count(*) FROM TBTERMIJNBEWSTAPPEN WHERE DDDEADLINE = '2024-05-01 00:00:00'"),
              1);

    // The filter is set before Open and RecordCount counts only the rows it lets through: 1001 has
    // 'N' and drops out, 1002 has 'F' and stays.
    dm->TblCheckItemsBeheerFilterRecord = [](TClientDataSet& ds) {
        return ds.FieldByName("DVVOORWAARDEJN").AsString() == "F";
    };
    auto& filtered = dm->TblCheckItemsBeheer;
    filtered.SetCommandText("select * from TBTERMIJNBEWSTAPPEN order by DNVOLGNR");
    filtered.Open();
    EXPECT_EQ(filtered.RecordCount(), 1);
    EXPECT_EQ(filtered.FieldByName("DNVOLGNR").AsInteger(), 1002);
}

// A dataset keeps its fields from one open to the next only while the
// statement gives the same columns, and a row keeps the values it was read
// with, or last stored, for the condition that finds it.
TEST_P(DataSetTest, AReopenedDatasetFollowsItsColumnsAndARowIsFoundByItsStoredValues) {
    SeedAdvice();
    auto dm = NewDataModule();
    auto& ds = dm->TblTbWorker;
    ASSERT_TRUE(OpenQuery(ds, "select DNKEY, DVCODEADVIESINSTANTIES from TBADVIEZEN order by DNKEY"));
    EXPECT_EQ(ds.FieldByName("DVCODEADVIESINSTANTIES").AsString(), "BRW");
    // As many columns, other names and types.
    ASSERT_TRUE(OpenQuery(ds, "select DNKEYOMGVERGUNNINGEN, DDAANVRAAGDATUM from TBADVIEZEN order by DNKEY"));
    // Both statements give two columns, so a check on the number of columns alone would keep the
    // old fields. The old name must be gone and the second field must now be a date.
    EXPECT_EQ(ds.FindField("DVCODEADVIESINSTANTIES"), nullptr);
    EXPECT_EQ(ds.FieldByName("DNKEYOMGVERGUNNINGEN").AsInteger(), 7);
    EXPECT_EQ(ds.FieldByName("DDAANVRAAGDATUM").DataType(), TFieldType::DateTime);
    // Names are found without the case of their letters, and only of their letters.
    ASSERT_TRUE(OpenQuery(ds, "select 1 as \"Veld@\", 2 as \"veld_\""));
    EXPECT_EQ(ds.FieldByName("VELD@").AsInteger(), 1);
    EXPECT_EQ(ds.FieldByName("VELD_").AsInteger(), 2);
    // Folding case by setting bit 0x20 on any character would turn '@' (0x40) into '`' (0x60) and
    // '_' (0x5F) into DEL (0x7F). Only A to Z may be folded, or these lookups would find a wrong
    // column.
    EXPECT_EQ(ds.FindField("Veld`"), nullptr);     // '@' and '`' differ only as letters of two cases do
    EXPECT_EQ(ds.FindField("veld\x7f"), nullptr);  // so do '_' and DEL

    // Fixed fields take their values by name, whatever the order of the columns.
    Exec(
        "INSERT INTO TBTERMIJNBEWSTAPPEN (DNKEYOMGVERGUNNINGEN, DNVOLGNR, DNVOLGNRNEE) VALUES (9, 1001, "
        "1002)");
    auto& fixed = dm->QryTstappen;
    // The same two columns in both orders. Filling the fields by position would swap 1001 and 1002
    // in one of the two rounds.
    for (const char* columns : {"DNVOLGNR, DNVOLGNRNEE", "DNVOLGNRNEE, DNVOLGNR"}) {
        fixed.Close();
        fixed.SetCommandText(std::string("select ") + columns + " from TBTERMIJNBEWSTAPPEN");
        fixed.Open();
        EXPECT_EQ(fixed.FieldByName("DNVOLGNR").AsInteger(), 1001) << columns;
        EXPECT_EQ(fixed.FieldByName("DNVOLGNRNEE").AsInteger(), 1002) << columns;
    }

    // Edited twice, each change applied: the second finds the row by what the first stored.
    auto& qry = dm->QryTst;
    qry.SetCommandText("select * from TBADVIEZEN order by DNKEY");
    qry.Open();
    // The first round finds the row by 'BRW' as read and stores 'AAA'. The second must look for
    // 'AAA'; with 'BRW' still as the old value it would match no row and 'BBB' would never be
    // stored.
    for (const char* code : {"AAA", "BBB"}) {
        qry.Edit();
        qry.FieldByName("DVCODEADVIESINSTANTIES").SetAsString(code);
        qry.Post();
        EXPECT_EQ(QueryInt(std::string("SELECT count(*) FROM TBADVIEZEN WHERE DVCODEADVIESINSTANTIES = '") +
                           code + "'"),
                  1)
            << code;
    }
    // A row only read is deleted by its values as read; an edit cancelled leaves them.
    qry.Next();
    qry.Edit();
    qry.FieldByName("DVCODEADVIESINSTANTIES").SetAsString("XXX");
    qry.Cancel();
    // The row was read as GGD and the cancelled 'XXX' was never stored, so the delete must look
    // for 'GGD'. Had the edit left a trace in the old values, the row would stay and the count
    // would be 4 instead of 3.
    qry.Delete();
    EXPECT_EQ(QueryInt("SELECT count(*) FROM TBADVIEZEN WHERE DVCODEADVIESINSTANTIES = 'GGD'"), 0);
    EXPECT_EQ(QueryInt("SELECT count(*) FROM TBADVIEZEN"), 3);

    // Changes held until the apply: a second edit cancelled goes back to the
    // first one's values, and the apply finds the row by the values as read.
    platform::TClientDataSet own("Eigen", &dm->Connection);
    own.SetCommandText("select * from TBADVIEZEN order by DNKEY");
    own.Open();
    auto& code = own.FieldByName("DVCODEADVIESINSTANTIES");
    own.Edit();
    code.SetAsString("EEN");
    own.Post();
    // The first row was read as 'BBB', left there by the loop above. EEN is posted but still held,
    // so cancelling TWEE must return to EEN, not to BBB, while the UPDATE sent by ApplyUpdates
    // must search for 'BBB', the value the database still has.
    own.Edit();
    code.SetAsString("TWEE");
    own.Cancel();
    EXPECT_EQ(code.AsString(), "EEN");
    EXPECT_EQ(own.ApplyUpdates(0), 0);
    EXPECT_EQ(QueryInt("SELECT count(*) FROM TBADVIEZEN WHERE DVCODEADVIESINSTANTIES = 'EEN'"), 1);
}

TEST_P(DataSetTest, TheParameterOfTblProcItemsIsBoundByValue) {
    Exec("INSERT INTO TBPROCITEMS (DNKEYPROCEDURES, DNVOLGNR, DVVOORWAARDEJN) VALUES (5, 2, 'N')");
    Exec("INSERT INTO TBPROCITEMS (DNKEYPROCEDURES, DNVOLGNR, DVVOORWAARDEJN) VALUES (5, 1, 'T')");
    Exec("INSERT INTO TBPROCITEMS (DNKEYPROCEDURES, DNVOLGNR, DVVOORWAARDEJN) VALUES (6, 1, 'N')");
    auto dm = NewDataModule();
    // Of the three rows only the two with key 5 may come back. They were inserted with DNVOLGNR 2
    // before 1, and the dataset starts on the 'N' row, the one with DNVOLGNR 2.
    dm->TblProcItems.SetParam("nKeyProc", 5LL);
    dm->TblProcItems.Open();
    ASSERT_EQ(dm->TblProcItems.RecordCount(), 2);
    EXPECT_EQ(dm->TblProcItems.FieldByName("DVVOORWAARDEJN").AsString(), "N");
    // Opened without a value set by the test, this dataset still opens and simply has no rows.
    dm->TblCheckItemsWerk.Open();
    EXPECT_TRUE(DataSetEmpty(dm->TblCheckItemsWerk));
}

TEST_P(DataSetTest, AnInsertOnlyOpenHasTheFieldsButNoRowsAndAsksOncePerSession) {
    Exec("INSERT INTO TBADVIEZEN (DVCODEADVIESINSTANTIES) VALUES ('BRW')");
    auto dm = NewDataModule();
    auto& ds = dm->TblTbWorker;
    BindStatement(ds, "select * from TBADVIEZEN", {});
    ds.OpenForInsert();
    // The table already holds the BRW row, so an empty dataset shows that OpenForInsert brings the
    // fields but does not load rows.
    EXPECT_TRUE(ds.IsEmpty());
    ASSERT_NE(ds.FindField("DVCODEADVIESINSTANTIES"), nullptr);
    ds.Insert();
    ds.FieldByName("DVCODEADVIESINSTANTIES").SetAsString("RWS");
    ds.Post();  // applied at once
    EXPECT_TRUE(ds.LastInsertedKey().has_value());
    ds.Close();
    // Opened again from the fields kept with the session: the table is not asked.
    Exec("ALTER TABLE TBADVIEZEN RENAME TO TBADVIEZEN_WEG");
    // With the table renamed, a statement on TBADVIEZEN would fail. That nothing is thrown shows
    // that the fields come from what the first open kept. The name is put back before the count,
    // which finds BRW and the new RWS.
    EXPECT_NO_THROW(ds.OpenForInsert());
    EXPECT_NE(ds.FindField("DVCODEADVIESINSTANTIES"), nullptr);
    ds.Close();
    Exec("ALTER TABLE TBADVIEZEN_WEG RENAME TO TBADVIEZEN");
    EXPECT_EQ(QueryInt("SELECT count(*) FROM TBADVIEZEN"), 2);
}

TEST_P(DataSetTest, ThePostgreSqlRuleRunsBeforeEveryClientDatasetOpens) {
    auto dm = NewDataModule();
    auto& ds = dm->TblTbWorker;
    ASSERT_TRUE(OpenQuery(ds, "SELECT * FROM TBOMGVERGUNNING WHERE DNKEY = 5"));
    // The rule rewrites the text of the dataset itself, so CommandText shows the result. Only the
    // table name becomes lower case; the keywords and the column DNKEY stay as written.
    EXPECT_EQ(ds.CommandText(), OnPostgreSql() ? "SELECT * FROM tbomgvergunning WHERE DNKEY = 5"
                                               : "SELECT * FROM TBOMGVERGUNNING WHERE DNKEY = 5");
}

TEST_P(DataSetTest, TextsComeBackWholeOnEveryTransport) {
    // Non-ASCII texts at the full length of their columns, and long texts:
    // ODBC drivers would cut them to the byte size they report.
    const std::string id20 = [] {
        std::string s;
        for (int i = 0; i < 20; ++i) s += "é";
        return s;
    }();
    // 4000 characters but 8000 bytes in UTF-8: 2000 times 'a' of one byte and 2000 times 'ẞ' of
    // three. A buffer sized by the character count would cut the text in half.
    const std::string long4000 = [] {
        std::string s;
        for (int i = 0; i < 4000; ++i) s += i % 2 ? "ẞ" : "a";
        return s;
    }();
    std::string xml(100000, 'x');
    // Six characters replace six, but the euro sign takes three bytes, so the text is 100002 bytes
    // long for 100000 characters. The apostrophe checks that the value does not break a quoted SQL
    // text.
    xml.replace(0, 6, "€uro's");
    auto dm = NewDataModule();
    auto& ds = dm->TblTbWorker;
    // The condition matches no row; the open only supplies the fields that Insert needs.
    ASSERT_TRUE(OpenQuery(ds, "select * from TBOMGOLOBERICHTEN where dnkey = -1"));
    ds.Insert();
    ds.FieldByName("DVOLOMESSAGEID").SetAsString(id20);
    ds.FieldByName("DVXMLBERICHT").SetAsString(xml);
    ds.FieldByName("DVOLOFUNCTIE").SetAsString(std::string(100, 'f'));
    ds.Post();
    ASSERT_TRUE(ds.LastInsertedKey().has_value());
    dm->ExecuteSql("INSERT INTO TBOMGVERGUNNING (DVAANVRAAGOMS, DVZAAKCODE) VALUES (:oms, :code)",
                   {{"oms", long4000}, {"code", std::string("ëëë")}});
    dm->ExecuteSql("INSERT INTO TBINBEHANDELINGBIJ (DLACTIEF, DVCODEMEDEWERKER) VALUES (:l, :c)",
                   {{"l", std::string("ë")}, {"c", std::string("Ωmega")}});

    ASSERT_TRUE(OpenQuery(ds, "select * from TBOMGOLOBERICHTEN"));
    EXPECT_EQ(ds.FieldByName("DVOLOMESSAGEID").AsString(), id20);
    EXPECT_EQ(ds.FieldByName("DVXMLBERICHT").AsString(), xml);
    EXPECT_EQ(ds.FieldByName("DVOLOFUNCTIE").AsString().size(), 100u);
    ASSERT_TRUE(OpenQuery(ds, "select * from TBOMGVERGUNNING"));
    EXPECT_EQ(ds.FieldByName("DVAANVRAAGOMS").AsString(), long4000);
    EXPECT_EQ(ds.FieldByName("DVZAAKCODE").AsString(), "ëëë");
    ASSERT_TRUE(OpenQuery(ds, "select * from TBINBEHANDELINGBIJ"));
    EXPECT_EQ(ds.FieldByName("DLACTIEF").AsString(), "ë");  // CHAR(1): one character of two bytes
    EXPECT_EQ(ds.FieldByName("DVCODEMEDEWERKER").AsString(), "Ωmega");
}

TEST_P(DataSetTest, CharColumnsComeBackTrimmedAndFixedFieldsPadThem) {
    Exec("CREATE TABLE TBCHARPROEF (DNKEY INTEGER PRIMARY KEY, DVCODE CHAR(5), DVTEKST VARCHAR(10))");
    Exec("INSERT INTO TBCHARPROEF (DNKEY, DVCODE, DVTEKST) VALUES (1, 'ab', 'cd  ')");
    auto dm = NewDataModule();
    auto& ds = dm->TblTbWorker;
    ASSERT_TRUE(OpenQuery(ds, "select * from TBCHARPROEF"));
    // The database may hand a CHAR(5) over as 'ab' with three spaces, so trailing spaces are
    // removed for this column type only. The fields of QryTstappen go the other way and pad to
    // their size.
    EXPECT_EQ(ds.FieldByName("DVCODE").AsString(), "ab");
    EXPECT_EQ(ds.FieldByName("DVTEKST").AsString(), "cd  ");  // VARCHAR keeps its spaces
}

TEST_P(DataSetTest, DatabaseErrorsNameStepTableAndMessageButNoBoundValue) {
    Exec("INSERT INTO TBADVIEZEN (DNKEY, DVCODEADVIESINSTANTIES) VALUES (1, 'BRW')");
    auto dm = NewDataModule();
    try {
        dm->ExecuteSql("INSERT INTO TBADVIEZEN (DNKEY, DVCODEADVIESINSTANTIES) VALUES (:k, :code)",
                       {{"k", 1LL}, {"code", std::string("GEHEIMEWAARDE")}});
        FAIL() << "a duplicate key must be refused";
    } catch (const EDatabaseError& e) {
        const std::string text = e.what();
        EXPECT_TRUE(e.IsRefusal()) << text;
        EXPECT_NE(text.find("execute Qry10Temp"), std::string::npos) << text;
        EXPECT_NE(text.find("TBADVIEZEN"), std::string::npos) << text;
        EXPECT_EQ(text.find("GEHEIMEWAARDE"), std::string::npos) << text;
        // PostgreSQL's detail on a duplicate key quotes it, as in "Key (dnkey)=(1)". Looking for
        // "(1)" catches that form of the value too, not just the text parameter.
        EXPECT_EQ(text.find("(1)"), std::string::npos) << text;
    }
    // Data exceptions quote the value they could not take.
    for (const char* value : {"GEHEIM123", "99999999999"}) {
        try {
            dm->ExecuteSql("INSERT INTO TBADVIEZEN (DNKEYOMGVERGUNNINGEN) VALUES (:k)",
                           {{"k", std::string(value)}});
            // SQLite stores such a text in an integer column without an error, so getting here is
            // a failure on PostgreSQL only. ADD_FAILURE lets the loop go on to the next value,
            // where FAIL would leave the test.
            if (OnPostgreSql()) ADD_FAILURE() << value << " is no integer value";
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.IsRefusal()) << e.what();
            EXPECT_NE(std::string(e.what()).find("TBADVIEZEN"), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find(value), std::string::npos) << e.what();
        }
    }
    try {
        dm->ExecuteSql("UPDATE TBBESTAATNIET SET A = :a", {{"a", std::string("GEHEIMEWAARDE")}});
        FAIL() << "a missing table must raise";
    } catch (const EDatabaseError& e) {
        // A missing table is no refusal of data: IsRefusal is true for the duplicate key and the
        // bad values above, but false here.
        EXPECT_FALSE(e.IsRefusal());
        EXPECT_EQ(std::string(e.what()).find("GEHEIMEWAARDE"), std::string::npos) << e.what();
    }
}

TEST_P(DataSetTest, ATextTheDatabaseCannotStoreEndsTheCallNamingTheColumn) {
    auto dm = NewDataModule();
    auto& ds = dm->TblTbWorker;
    ASSERT_TRUE(OpenQuery(ds, "select * from TBTOESTEMMINGEN where dnkey = -1"));
    ds.Insert();
    // The length of 7 is needed: without it the string would end at the NUL and hold just "voor",
    // which can be stored.
    ds.FieldByName("DVBESCHRIJVING").SetAsString(std::string("voor\0na", 7));
    try {
        ds.Post();
        FAIL() << "a NUL character cannot be stored";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.IsEncodingError());
        // The message is put in upper case first, since the letter case of the column name may
        // differ between backends.
        EXPECT_NE(UpperCase(e.what()).find("COLUMN DVBESCHRIJVING"), std::string::npos) << e.what();
    }
    EXPECT_EQ(QueryInt("SELECT count(*) FROM TBTOESTEMMINGEN"), 0);
}

// Runs each TEST_P above once for every backend in the list. The plain TEST below is not part of
// it and chooses its own connections.
INSTANTIATE_TEST_SUITE_P(Db, DataSetTest, FENK_DB_BACKENDS_WITH_ODBC, test::BackendName);

// A server database whose encoding lacks a character of the message.
TEST(DataSetEncodingTest, ACharacterOutsideTheDatabaseEncodingNamesTheColumn) {
    const auto pg = test::PgServerFromEnvironment();
    if (!pg) GTEST_SKIP() << "FENK_TEST_PG_PORT is not set";
    // The process id keeps test runs going on at the same time on one server from using the same
    // database name.
    const std::string name = "fenk_latin1_" + std::to_string(getpid());
    const auto server = test::OpenPg(*pg, "postgres");
    // PostgreSQL accepts an encoding other than that of the template only with template0, and the
    // C locale goes with any encoding.
    server->Execute(
        "CREATE DATABASE " + name + " ENCODING 'LATIN1' TEMPLATE template0 LC_COLLATE 'C' LC_CTYPE 'C'", {},
        "test");
    test::ExecScript(*test::OpenPg(*pg, name), std::string(FENK_SOURCE_DIR) + "/db/schema/postgresql.sql");
    for (const char* odbcDriver : {"", "PostgreSQL Unicode"}) {
        TDataModule dm;
        ASSERT_TRUE(dm.ConnectDatabase(test::PgService(*pg, name, odbcDriver)));
        auto& ds = dm.TblTbWorker;
        ASSERT_TRUE(OpenQuery(ds, "select * from TBTOESTEMMINGEN where dnkey = -1"));
        ds.Insert();
        ds.FieldByName("DVWERKZAAMHEDEN").SetAsString("Café");  // LATIN1 has é
        // Both texts go in with one insert. 'é' exists in LATIN1 and the euro sign does not, so
        // the error must name DVBESCHRIJVING and not simply the first column with a non-ASCII
        // text.
        ds.FieldByName("DVBESCHRIJVING").SetAsString("Kosten 100 €");
        try {
            ds.Post();
            // ADD_FAILURE instead of FAIL, because FAIL returns from the test and the database
            // would then not be dropped below.
            ADD_FAILURE() << "the euro sign has no LATIN1 code (" << odbcDriver << ")";
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.IsEncodingError()) << e.what();
            EXPECT_NE(UpperCase(e.what()).find("DVBESCHRIJVING"), std::string::npos) << e.what();
        }
    }
    // FORCE ends sessions still connected to the database; PostgreSQL refuses to drop it while one
    // is open.
    server->Execute("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)", {}, "test");
}

}  // namespace
}  // namespace fenk
