// Rows copied into a table on the fast path of native PostgreSQL: stored as
// an INSERT stores them, in order, after the statements held before them;
// a refused row or a lost session leaves none of them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "DbFixture.h"

namespace fenk {
namespace {

using platform::EDatabaseError;
using platform::TDatabaseConnection;
using platform::TDbValue;

class CopyTest : public test::FastPathTest {
protected:
    void SetUp() override {
        test::FastPathTest::SetUp();
        SetUpTable("TBKOPIE", "DNVOLGNR integer not null, DVTEKST varchar(12), DDDATUM timestamp");
    }
    // Copies the rows, each as (number, text, date).
    void Copy(const std::vector<std::vector<TDbValue>>& rows) {
        std::size_t next = 0;
        Connection().CopyRows(
            "TBKOPIE", {"DNVOLGNR", "DVTEKST", "DDDATUM"},
            [&](std::vector<TDbValue>& values) {
                if (next == rows.size()) return false;
                values = rows[next++];
                return true;
            },
            "rijen kopiëren");
    }
    std::string Rows() {
        std::string rows;
        for (const auto& row :
             Admin().Query("select DNVOLGNR, DVTEKST, DDDATUM from TBKOPIE order by DNKEY", {}, "test").rows)
            rows += test::ValueText(row[0]) + "=" + test::ValueText(row[1], "null") + "@" +
                    test::ValueText(row[2], "null") + ";";
        return rows;
    }
    // After a failed copy: the commit is refused, nothing is stored and the session is still usable.
    void ExpectNothingStored() {
        EXPECT_THROW(Connection().Commit(), EDatabaseError);
        EXPECT_EQ(Rows(), "");
        EXPECT_TRUE(Connection().Usable());
    }
    // The next copy of the session goes as before.
    void ExpectTheNextCopyStored() {
        BeginFastPath();
        Copy({{1LL, std::string("a"), TDbValue{}}});
        Connection().Commit();
        EXPECT_EQ(Rows(), "1=a@null;");
    }
};

// Every character COPY's text form gives a meaning to arrives as it was sent;
// an empty text stays empty, not NULL; a held insert comes before the rows.
TEST_P(CopyTest, RowsAreStoredInOrderWithTheirTextsAsSent) {
    BeginFastPath();
    if (Backend() != "postgresql") {
        EXPECT_FALSE(Connection().CopiesRows()) << "only a native PostgreSQL session copies";
        Connection().Rollback();
        return;
    }
    EXPECT_TRUE(Connection().CopiesRows());
    Connection().Send("insert into TBKOPIE (DNVOLGNR, DVTEKST) values (:number, 'vooraf')", {{"number", 0LL}},
                      "rij invoegen");
    const TDbValue day = TDateTime::FromDate(2026, 12, 31);
    Copy({
        {1LL, std::string("a\tb"), day},
        {2LL, std::string("r\r\nn"), day},
        {3LL, std::string("\\N"), TDbValue{}},
        {4LL, std::string(), day},
        {5LL, TDbValue{}, TDateTime::FromDate(2027, 1, 2)},
        {6LL, std::string("c:\\map\\."), day},
        {7LL, std::string("\xC3\xA9\xC3\xA9n"), day},
    });
    Connection().Commit();
    EXPECT_EQ(Rows(),
              "0=vooraf@null;1=a\tb@2026-12-31 00:00:00;2=r\r\nn@2026-12-31 00:00:00;3=\\N@null;"
              "4=@2026-12-31 00:00:00;5=null@2027-01-02 00:00:00;6=c:\\map\\.@2026-12-31 00:00:00;"
              "7=\xC3\xA9\xC3\xA9n@2026-12-31 00:00:00;");
    // The session goes on as usual after a copy.
    EXPECT_EQ(QueryInt("select count(*) from TBKOPIE"), 8);
    EXPECT_FALSE(Connection().ProcessAgainRequested());
}

// A row the server refuses fails the whole copy and asks for the message to
// be processed again, as a held statement's failure does; a text the
// database cannot store ends the transaction at once, as it does for an
// insert. Either way nothing of the transaction is stored.
TEST_P(CopyTest, ARefusedRowStoresNoRowOfTheTransaction) {
    if (Backend() != "postgresql") GTEST_SKIP() << "only a native PostgreSQL session copies";
    struct Case {
        const char* name;
        std::vector<TDbValue> row;
        bool processAgain;
    };
    const std::vector<Case> cases = {
        {"too long", {2LL, std::string("veel te lang voor de kolom"), TDbValue{}}, true},
        {"NULL where none may be", {TDbValue{}, std::string("b"), TDbValue{}}, true},
        {"not UTF-8", {2LL, std::string("\xFF"), TDbValue{}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BeginFastPath();
        Connection().Send("insert into TBKOPIE (DNVOLGNR) values (0)", {}, "rij invoegen");
        // Far more rows than one piece holds: the refused one is sent among them.
        std::vector<std::vector<TDbValue>> rows;
        for (long long i = 1; i <= 3000; ++i) rows.push_back({i, std::string("rij"), TDbValue{}});
        rows[1500] = c.row;
        try {
            Copy(rows);
            ADD_FAILURE() << "the copy fails";
        } catch (const EDatabaseError& e) {
            EXPECT_FALSE(e.IsDatabaseFailure()) << e.what();
            EXPECT_EQ(e.IsRefusal(), c.processAgain) << e.what();
            EXPECT_EQ(e.IsEncodingError(), !c.processAgain) << e.what();
            EXPECT_NE(std::string(e.what()).find("rijen kopiëren (table TBKOPIE)"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(Connection().ProcessAgainRequested(), c.processAgain);
        ExpectNothingStored();
    }
    ExpectTheNextCopyStored();
}

// The session ends while rows are being sent: a failure of the connection,
// not a reason to process again, and nothing of the transaction stays.
TEST_P(CopyTest, ASessionCutDuringTheCopyIsADatabaseFailure) {
    if (Backend() != "postgresql") GTEST_SKIP() << "only a native PostgreSQL session copies";
    BeginFastPath();
    Connection().SetCallerStep("bijlagen opslaan");
    Connection().Send("insert into TBKOPIE (DNVOLGNR) values (0)", {}, "rij invoegen");
    const long long pid =
        std::get<long long>(Connection().Query("select pg_backend_pid()", {}, "pid").rows.at(0).at(0));
    long long next = 0;
    try {
        Connection().CopyRows(
            "TBKOPIE", {"DNVOLGNR", "DVTEKST", "DDDATUM"},
            [&](std::vector<TDbValue>& values) {
                if (++next > 20000) return false;
                if (next == 5000) {
                    // Rows went before; the rest goes to a session that is gone.
                    Admin().Query("select pg_terminate_backend(" + std::to_string(pid) + ")", {}, "test");
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (QueryInt("select count(*) from pg_stat_activity where pid = " +
                                    std::to_string(pid)) != 0 &&
                           std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                values = {next, std::string("rij"), TDbValue{}};
                return true;
            },
            "rijen kopiëren");
        ADD_FAILURE() << "the lost session is raised";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.IsDatabaseFailure()) << e.what();
        EXPECT_EQ(e.CallerStep(), "bijlagen opslaan") << e.what();
        EXPECT_NE(std::string(e.what()).find("rijen kopiëren (table TBKOPIE)"), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(Connection().ProcessAgainRequested());
    EXPECT_TRUE(Connection().TransactionDatabaseFailure().has_value());
    EXPECT_FALSE(Connection().Usable());
    RefusedCommitStep();
    EXPECT_EQ(Rows(), "");
}

// The rows go in COPY's binary form where every column has one: moments to
// the second on either side of 2000-01-01 (where the binary form counts
// from), texts and integers as they are. A table with a column of another
// kind takes the text form, with the same rows stored.
TEST_P(CopyTest, BinaryAndTextFormsStoreTheSameRows) {
    if (Backend() != "postgresql") GTEST_SKIP() << "only a native PostgreSQL session copies";
    Exec(
        "CREATE TABLE TBKOPIE2 (DNKEY serial primary key, DNVOLGNR bigint, DVTEKST text, DDDATUM "
        "timestamp(0),"
        " DNKLEIN smallint)");
    Exec(
        "CREATE TABLE TBKOPIE3 (DNKEY serial primary key, DNVOLGNR numeric(12), DVTEKST text,"
        " DDDATUM timestamp(0), DNKLEIN smallint)");
    const std::vector<std::vector<TDbValue>> rows = {
        {1LL, std::string("a\tb\\N"), TDateTime::FromDateTime(2026, 12, 31, 23, 59, 58), -32768LL},
        {5000000000LL, std::string("\xC3\xA9"), TDateTime::FromDateTime(1999, 12, 31, 12, 0, 1), 32767LL},
        {-3LL, TDbValue{}, TDateTime::FromDateTime(1970, 1, 1, 0, 0, 0), TDbValue{}},
        {4LL, std::string(), TDateTime::FromDateTime(2000, 1, 1, 0, 0, 0), 0LL},
    };
    const std::string expected =
        "1=a\tb\\N@2026-12-31 23:59:58/-32768;5000000000=\xC3\xA9@1999-12-31 12:00:01/32767;"
        "-3=null@1970-01-01 00:00:00/null;4=@2000-01-01 00:00:00/0;";
    for (const std::string table : {"TBKOPIE2", "TBKOPIE3"}) {
        SCOPED_TRACE(table);
        for (int run = 0; run < 2; ++run) {  // the second with the column types known
            BeginFastPath();
            std::size_t next = 0;
            Connection().CopyRows(
                table, {"DNVOLGNR", "DVTEKST", "DDDATUM", "DNKLEIN"},
                [&](std::vector<TDbValue>& values) {
                    if (next == rows.size()) return false;
                    values = rows[next++];
                    return true;
                },
                "rijen kopiëren");
            Connection().Commit();
            std::string stored;
            for (const auto& row : Admin()
                                       .Query("select DNVOLGNR::bigint, DVTEKST, DDDATUM, DNKLEIN from " +
                                                  table + " order by DNKEY",
                                              {}, "test")
                                       .rows)
                stored += test::ValueText(row[0]) + "=" + test::ValueText(row[1], "null") + "@" +
                          test::ValueText(row[2], "null") + "/" + test::ValueText(row[3], "null") + ";";
            EXPECT_EQ(stored, expected);
            Exec("DELETE FROM " + table);
        }
    }
}

// A value that the binary form of its column cannot carry (a number too
// large for it, a text for a number) ends the copy before anything is stored
// and asks for the message to be processed again, where an INSERT lets the
// server judge it, as a row it refuses does; the next copy goes as before.
TEST_P(CopyTest, AValueWithoutABinaryFormAsksToProcessAgain) {
    if (Backend() != "postgresql") GTEST_SKIP() << "only a native PostgreSQL session copies";
    for (const TDbValue& number : {TDbValue{5000000000LL}, TDbValue{std::string("7")}}) {
        BeginFastPath();
        std::vector<std::vector<TDbValue>> rows;
        for (long long i = 1; i <= 3000; ++i) rows.push_back({i, std::string("rij"), TDbValue{}});
        rows[1500][0] = number;
        try {
            Copy(rows);
            ADD_FAILURE() << "the copy fails";
        } catch (const EDatabaseError& e) {
            EXPECT_FALSE(e.IsDatabaseFailure()) << e.what();
            EXPECT_NE(std::string(e.what()).find("DNVOLGNR"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(Connection().ProcessAgainRequested());
        ExpectNothingStored();
    }
    ExpectTheNextCopyStored();
}

INSTANTIATE_TEST_SUITE_P(Db, CopyTest, FENK_DB_BACKENDS_WITH_ODBC, test::BackendName);

}  // namespace
}  // namespace fenk
