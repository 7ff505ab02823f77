// Statements nobody waits for: held on the fast path of native PostgreSQL and
// sent together before the next statement that needs an answer; run at once
// everywhere else (SQLite, ODBC, the attempt with savepoints).
#include <gtest/gtest.h>

#include "DbFixture.h"

namespace fenk {
namespace {

using platform::EDatabaseError;
using platform::TDatabaseConnection;

class PipelineTest : public test::FastPathTest {
protected:
    void SetUp() override {
        test::FastPathTest::SetUp();
        SetUpTable("TBPIJPLIJN", "DNVOLGNR integer not null, DVTEKST varchar(5)");
    }

public:
    // Held only on a native PostgreSQL session; ODBC and SQLite run every statement at once.
    bool Holds() const { return Backend() == "postgresql"; }
    void Insert(long long number, platform::TDbValue text, const std::string& step = "rij invoegen") {
        Connection().Send("insert into TBPIJPLIJN (DNVOLGNR, DVTEKST) values (:number, :text)",
                          {{"number", number}, {"text", std::move(text)}}, step);
    }
    // Refused everywhere: the number may not be NULL.
    void InsertWithoutNumber() {
        Connection().Send("insert into TBPIJPLIJN (DNVOLGNR, DVTEKST) values (:number, 'x')",
                          {{"number", platform::TNull{}}}, "rij invoegen");
    }
    std::string Rows() {
        std::string rows;
        for (const auto& row :
             Admin().Query("select DNVOLGNR, DVTEKST from TBPIJPLIJN order by DNVOLGNR", {}, "test").rows)
            rows += test::ValueText(row[0]) + "=" + test::ValueText(row[1], "null") + ";";
        return rows;
    }
};

TEST_P(PipelineTest, HeldStatementsAreStoredInTheirOrderBeforeTheNextAnswer) {
    BeginFastPath();
    Insert(1, std::string("a"));
    // Finds the row only when it runs after the insert.
    Connection().Send("update TBPIJPLIJN set DVTEKST = :text where DNVOLGNR = :number",
                      {{"text", std::string("b")}, {"number", 1LL}}, "rij wijzigen", "no row changed");
    Insert(2, platform::TNull{});
    const auto key = Connection().InsertOrSend(
        "TBPIJPLIJN", {{"DNVOLGNR", 3LL}, {"DVTEKST", std::string("c")}}, "rij invoegen");
    EXPECT_EQ(key.has_value(), !Holds());                             // the key where the insert runs at once
    EXPECT_EQ(Connection().HeldStatementCount(), Holds() ? 5u : 0u);  // the BEGIN too
    const auto read = Connection().Query("select count(*) from TBPIJPLIJN where DVTEKST = 'b'", {}, "lezen");
    EXPECT_EQ(test::ValueText(read.rows.at(0).at(0)), "1");
    EXPECT_EQ(Connection().HeldStatementCount(), 0u);
    Insert(4, std::string("d"));
    Connection().Commit();  // sends what is held first
    EXPECT_EQ(Rows(), "1=b;2=null;3=c;4=d;");
    EXPECT_FALSE(Connection().ProcessAgainRequested());
}

// On the fast path any failure of a held statement asks for the message to be
// processed again; where statements run at once the failure is the caller's at once.
TEST_P(PipelineTest, AFailedHeldStatementAsksForTheMessageToBeProcessedAgain) {
    struct Case {
        const char* name;
        std::function<void(PipelineTest&)> send;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"refused row", [](PipelineTest& t) { t.InsertWithoutNumber(); }, ""},
        {"refused row, too long", [](PipelineTest& t) { t.Insert(2, std::string("te lang")); }, ""},
        {"update that finds no row",
         [](PipelineTest& t) {
             t.Connection().Send("update TBPIJPLIJN set DVTEKST = 'x' where DNVOLGNR = 99", {},
                                 "rij wijzigen", "rij 99 niet gevonden");
         },
         "rij 99 niet gevonden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SQLite keeps no widths for a plain statement: the too long text is stored there.
        if (Backend() == "sqlite" && std::string(c.name) == "refused row, too long") continue;
        BeginFastPath();
        Insert(1, std::string("a"));
        if (!Holds()) {
            try {
                c.send(*this);
                ADD_FAILURE() << "run at once, the statement fails at once";
            } catch (const EDatabaseError& e) {
                EXPECT_TRUE(e.IsRefusal()) << e.what();
            }
            Connection().Rollback();
            continue;
        }
        c.send(*this);
        Insert(3, std::string("c"));
        try {
            Connection().Query("select count(*) from TBPIJPLIJN", {}, "lezen");
            ADD_FAILURE() << "the held statement's failure is raised with the next answer";
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.IsRefusal()) << e.what();
            EXPECT_FALSE(e.IsDatabaseFailure()) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        EXPECT_TRUE(Connection().ProcessAgainRequested());
        EXPECT_FALSE(Connection().TransactionDatabaseFailure().has_value());
        EXPECT_THROW(Connection().Commit(), EDatabaseError);
        EXPECT_EQ(Rows(), "");
        EXPECT_TRUE(Connection().Usable());
    }
    // The attempt with savepoints holds nothing: the failure is the caller's at once.
    Connection().SetSavepointsOnEveryGuard(true);
    Connection().BeginTransaction();
    EXPECT_THROW(InsertWithoutNumber(), EDatabaseError);
    EXPECT_EQ(Connection().HeldStatementCount(), 0u);
    Connection().Rollback();
}

// The commit goes last into the pipeline of the held statements: after one
// that failed nothing is committed, also where only its count tells.
TEST_P(PipelineTest, AHeldFailureJustBeforeTheCommitCommitsNothing) {
    if (!Holds()) GTEST_SKIP() << "only a native PostgreSQL session holds statements";
    const std::vector<std::pair<const char*, std::function<void(PipelineTest&)>>> cases = {
        {"refused row", [](PipelineTest& t) { t.InsertWithoutNumber(); }},
        {"update that finds no row",
         [](PipelineTest& t) {
             t.Connection().Send("update TBPIJPLIJN set DVTEKST = 'x' where DNVOLGNR = 99", {},
                                 "rij wijzigen", "rij 99 niet gevonden");
         }},
    };
    for (const auto& [name, fail] : cases) {
        SCOPED_TRACE(name);
        BeginFastPath();
        Insert(1, std::string("a"));
        fail(*this);
        Insert(3, std::string("c"));
        EXPECT_THROW(Connection().Commit(), EDatabaseError);
        EXPECT_TRUE(Connection().ProcessAgainRequested());
        EXPECT_FALSE(Connection().InTransaction());
        EXPECT_EQ(Rows(), "");
        EXPECT_TRUE(Connection().Usable());
    }
    BeginFastPath();
    Insert(1, std::string("a"));
    Connection().Commit();
    EXPECT_EQ(Rows(), "1=a;");
}

// The session ends in the middle of a pipeline: a failure of the connection,
// not a reason to process again, named with the step that sent the statement
// that met it; nothing of the transaction stays.
TEST_P(PipelineTest, AConnectionLostMidPipelineIsADatabaseFailureNamingItsStep) {
    if (!Holds()) GTEST_SKIP() << "only a native PostgreSQL session holds statements";
    BeginFastPath();
    Connection().SetCallerStep("eerste stap");
    Insert(1, std::string("a"));
    Connection().SetCallerStep("tweede stap");
    Connection().Send("select pg_terminate_backend(pg_backend_pid())", {}, "sessie beëindigen");
    Connection().SetCallerStep("derde stap");
    Insert(2, std::string("b"));
    try {
        Connection().Flush();
        ADD_FAILURE() << "the lost session is raised";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.IsDatabaseFailure()) << e.what();
        EXPECT_EQ(e.CallerStep(), "tweede stap") << e.what();
        EXPECT_NE(std::string(e.what()).find("sessie beëindigen"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(Connection().ProcessAgainRequested());
    ASSERT_TRUE(Connection().TransactionDatabaseFailure().has_value());
    EXPECT_EQ(Connection().TransactionDatabaseFailure()->CallerStep(), "tweede stap");
    EXPECT_FALSE(Connection().Usable());
    EXPECT_EQ(RefusedCommitStep(), "tweede stap");
    EXPECT_EQ(Rows(), "");
}

// A statement that needs its answer goes last into the pipeline of the held
// ones: its rows, count or key are what it gives when it runs alone.
TEST_P(PipelineTest, AStatementAnsweredInThePipelineGivesWhatItGivesAlone) {
    if (!Holds()) GTEST_SKIP() << "only a native PostgreSQL session holds statements";
    Exec(
        "CREATE TABLE TBSOORTEN (DNKEY serial primary key, DNINT integer, DNKLEIN smallint, DNGROOT bigint,"
        " DFNUMERIEK numeric(10,2), DFDUBBEL double precision, DFENKEL real, DVTEKST varchar(20),"
        " DVVAST char(6), DVLANG text, DDDATUM date, DDMOMENT timestamp, DDZONE timestamptz, DLVLAG "
        "boolean)");
    Exec(
        "INSERT INTO TBSOORTEN (DNINT, DNKLEIN, DNGROOT, DFNUMERIEK, DFDUBBEL, DFENKEL, DVTEKST, DVVAST, "
        "DVLANG,"
        " DDDATUM, DDMOMENT, DDZONE, DLVLAG) VALUES (-7, 3, 9007199254740993, 12.35, 0.1, 1.5, 'één', 'ab',"
        " '', '2024-02-29', '2024-01-31 23:59:58.75', '2024-06-01 12:00:00+02', true)");
    Exec("INSERT INTO TBSOORTEN (DNINT) VALUES (NULL)");
    const std::string select =
        "select *, count(*) over () as AANTAL, max(DVTEKST) over () as HOOGSTE from TBSOORTEN"
        " where DNKEY > :vanaf order by DNKEY";
    const auto shown = [](const platform::TResultSet& rs) {
        std::string text;
        for (const auto& column : rs.columns)
            text += column.name + ":" + std::to_string(int(column.type)) + " ";
        for (const auto& row : rs.rows) {
            text += "|";
            for (const auto& value : row) text += test::ValueText(value, "null") + ";";
        }
        return text;
    };
    BeginFastPath();
    const std::string alone = shown(Connection().Query(select, {{"vanaf", 0LL}}, "lezen"));
    Insert(1, std::string("a"));
    ASSERT_EQ(Connection().HeldStatementCount(), 1u);
    EXPECT_EQ(shown(Connection().Query(select, {{"vanaf", 0LL}}, "lezen")), alone);
    EXPECT_EQ(Connection().HeldStatementCount(), 0u);

    Insert(2, std::string("b"));
    EXPECT_EQ(Connection().Execute("update TBPIJPLIJN set DVTEKST = 'c'", {}, "wijzigen"), 2);
    Insert(3, std::string("d"));
    const long long key = Connection().InsertReturningKey("TBPIJPLIJN", {{"DNVOLGNR", 4LL}}, "invoegen");
    const auto highest = Connection().Query("select max(DNKEY) from TBPIJPLIJN", {}, "lezen");
    EXPECT_EQ(key, std::get<long long>(highest.rows.at(0).at(0)));
    Connection().Commit();
    EXPECT_EQ(Rows(), "1=c;2=c;3=d;4=null;");
    EXPECT_FALSE(Connection().ProcessAgainRequested());
}

// Reads ahead: sent behind the next statement that waits for an answer, their
// rows taken by the later query of the same text and values. Rows of a table
// the transaction may write are forgotten at its next write, so a query always
// gives what it gives alone; where nothing is held (SQLite, ODBC, the attempt
// with savepoints) the query simply runs.
TEST_P(PipelineTest, ARowReadAheadIsTheRowTheQueryGivesAlone) {
    Exec("CREATE TABLE TBREFERENTIE (DNKEY integer primary key, DVTEKST varchar(5))");
    Exec("INSERT INTO TBREFERENTIE (DNKEY, DVTEKST) VALUES (1, 'oud')");
    const std::string reference = "select DVTEKST from TBREFERENTIE where DNKEY = :key";
    const std::string own = "select count(*) from TBPIJPLIJN where DVTEKST = :text";
    const auto first = [&](const std::string& sql, const platform::TDbParams& params) {
        return test::ValueText(Connection().Query(sql, params, "lezen").rows.at(0).at(0));
    };
    BeginFastPath();
    EXPECT_EQ(Connection().ReadsAhead(), Holds());
    Insert(1, std::string("a"));
    Connection().ReadAhead(reference, {{"key", 1LL}}, "vooruit lezen", true);
    Connection().ReadAhead(own, {{"text", std::string("a")}}, "vooruit lezen");
    EXPECT_EQ(first("select count(*) from TBPIJPLIJN", {}), "1");  // takes the reads ahead along
    // Another session changes the reference row: the row read ahead is the one
    // kept (SQLite's other session would wait for this one's write lock).
    if (Backend() != "sqlite") Exec("UPDATE TBREFERENTIE SET DVTEKST = 'nieuw' WHERE DNKEY = 1");
    const std::string changed = Backend() == "sqlite" ? "oud" : "nieuw";
    Insert(2, std::string("a"));  // a write: the count read ahead is no longer the count
    EXPECT_EQ(first(own, {{"text", std::string("a")}}), "2");
    EXPECT_EQ(first(reference, {{"key", 1LL}}), Holds() ? "oud" : changed);
    EXPECT_EQ(first(reference, {{"key", 1LL}}), Holds() ? "oud" : changed);  // kept for every query of it

    // Read ahead and nothing written since: the count as it stands.
    Connection().ReadAhead(own, {{"text", std::string("b")}}, "vooruit lezen");
    Insert(3, std::string("b"));
    Connection().ReadAhead(own, {{"text", std::string("b")}}, "vooruit lezen");
    EXPECT_EQ(first("select count(*) from TBPIJPLIJN", {}), "3");
    EXPECT_EQ(first(own, {{"text", std::string("b")}}), "1");
    Connection().Commit();
    EXPECT_EQ(Rows(), "1=a;2=a;3=b;");
    EXPECT_FALSE(Connection().ProcessAgainRequested());
}

// A read ahead that fails fails nothing that came before it: the statement
// waited for gives its answer, and the message is processed again (where
// every statement runs at once) instead of going on in a lost transaction.
TEST_P(PipelineTest, AFailedReadAheadAsksForTheMessageToBeProcessedAgain) {
    if (!Holds()) GTEST_SKIP() << "only a native PostgreSQL session reads ahead";
    BeginFastPath();
    Insert(1, std::string("a"));
    Connection().ReadAhead("select DNKEY from TBBESTAATNIET where DNKEY = :key", {{"key", 1LL}},
                           "vooruit lezen");
    const auto read = Connection().Query("select count(*) from TBPIJPLIJN", {}, "lezen");
    EXPECT_EQ(test::ValueText(read.rows.at(0).at(0)), "1");
    EXPECT_TRUE(Connection().ProcessAgainRequested());
    EXPECT_FALSE(Connection().TransactionDatabaseFailure().has_value());
    EXPECT_THROW(Connection().Query("select count(*) from TBPIJPLIJN", {}, "lezen"), EDatabaseError);
    EXPECT_THROW(Connection().Commit(), EDatabaseError);
    EXPECT_EQ(Rows(), "");
}

// The fast path's BEGIN is held and goes out with the next statement; when
// the session is gone by then, the failure is the BEGIN's, named with the
// step that began the transaction, and nothing began that must be rolled back.
TEST_P(PipelineTest, ABeginSentWithTheNextStatementFailsAsTheBeginItIs) {
    if (!Holds()) GTEST_SKIP() << "only a native PostgreSQL session holds statements";
    const std::string pid =
        test::ValueText(Connection().Query("select pg_backend_pid()", {}, "lezen").rows.at(0).at(0));
    BeginFastPath();
    EXPECT_EQ(Connection().HeldStatementCount(), 1u);
    EXPECT_FALSE(Connection().TransactionBegun());
    Insert(1, std::string("a"));
    EXPECT_EQ(
        test::ValueText(Connection().Query("select count(*) from TBPIJPLIJN", {}, "lezen").rows.at(0).at(0)),
        "1");
    EXPECT_TRUE(Connection().TransactionBegun());
    Connection().Commit();
    EXPECT_EQ(Rows(), "1=a;");

    Connection().SetCallerStep("transactie starten");
    BeginFastPath();
    Connection().SetCallerStep("lezen");
    Exec("select pg_terminate_backend(" + pid + ")");
    try {
        Connection().Query("select count(*) from TBPIJPLIJN", {}, "lezen");
        ADD_FAILURE() << "the lost session is raised";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.IsDatabaseFailure()) << e.what();
        EXPECT_EQ(e.CallerStep(), "transactie starten") << e.what();
        EXPECT_EQ(std::string(e.what()).rfind("begin transaction: ", 0), 0u) << e.what();
    }
    EXPECT_FALSE(Connection().TransactionBegun());
    EXPECT_NO_THROW(Connection().Rollback());
    EXPECT_FALSE(Connection().TransactionBegun());
    EXPECT_FALSE(Connection().Usable());
}

// Outside a transaction (the reads before a message's transaction) queries
// are read ahead too on a native PostgreSQL session: each gives the rows it
// gives alone, once; a write or ForgetReadAheads forgets them; a query that
// fails where it rides with reads ahead runs alone and fails as it does alone.
TEST_P(PipelineTest, OutsideATransactionARowReadAheadIsTheRowTheQueryGivesAlone) {
    const std::string own = "select count(*) from TBPIJPLIJN where DVTEKST = :text";
    const std::string missing = "select DNKEY from TBBESTAATNIET where DNKEY = :key";
    const auto first = [&](const std::string& sql, const platform::TDbParams& params) {
        return test::ValueText(Connection().Query(sql, params, "lezen").rows.at(0).at(0));
    };
    const auto error = [&](const std::string& sql) {
        try {
            Connection().Query(sql, {{"key", 1LL}}, "lezen");
        } catch (const EDatabaseError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    const std::string missingAlone = error(missing);
    Exec("INSERT INTO TBPIJPLIJN (DNVOLGNR, DVTEKST) VALUES (1, 'a')");
    EXPECT_EQ(Connection().ReadsAhead(), Holds());

    Connection().ReadAhead(own, {{"text", std::string("a")}}, "vooruit lezen");
    Connection().ReadAhead(missing, {{"key", 1LL}}, "vooruit lezen");  // fails: the reads behind it too
    Connection().ReadAhead(own, {{"text", std::string("b")}}, "vooruit lezen");
    EXPECT_EQ(first("select count(*) from TBPIJPLIJN", {}), "1");
    Exec("INSERT INTO TBPIJPLIJN (DNVOLGNR, DVTEKST) VALUES (2, 'b')");
    EXPECT_EQ(first(own, {{"text", std::string("a")}}), "1");
    EXPECT_EQ(first(own, {{"text", std::string("b")}}), "1");  // not read: runs now
    EXPECT_EQ(error(missing), missingAlone);

    // Given once: the same query again runs, and sees what another session wrote since.
    Connection().ReadAhead(own, {{"text", std::string("a")}}, "vooruit lezen");
    EXPECT_EQ(first("select count(*) from TBPIJPLIJN", {}), "2");
    EXPECT_EQ(first(own, {{"text", std::string("a")}}), "1");
    Exec("INSERT INTO TBPIJPLIJN (DNVOLGNR, DVTEKST) VALUES (3, 'a')");
    EXPECT_EQ(first(own, {{"text", std::string("a")}}), "2");

    // Forgotten, sent or not; and at a write of this session.
    Connection().ReadAhead(own, {{"text", std::string("a")}}, "vooruit lezen");
    EXPECT_EQ(first("select count(*) from TBPIJPLIJN", {}), "3");
    Connection().ReadAhead(own, {{"text", std::string("b")}}, "vooruit lezen");
    Connection().ForgetReadAheads();
    Exec("INSERT INTO TBPIJPLIJN (DNVOLGNR, DVTEKST) VALUES (4, 'a'), (5, 'b')");
    EXPECT_EQ(first("select count(*) from TBPIJPLIJN", {}), "5");
    EXPECT_EQ(first(own, {{"text", std::string("a")}}), "3");
    EXPECT_EQ(first(own, {{"text", std::string("b")}}), "2");
    Connection().ReadAhead(own, {{"text", std::string("a")}}, "vooruit lezen");
    EXPECT_EQ(first("select count(*) from TBPIJPLIJN", {}), "5");
    Insert(6, std::string("a"));
    EXPECT_EQ(first(own, {{"text", std::string("a")}}), "4");

    // A read of reference data is given once too: no transaction ends its keeping.
    Connection().ReadAhead(own, {{"text", std::string("b")}}, "vooruit lezen", true);
    EXPECT_EQ(first("select count(*) from TBPIJPLIJN", {}), "6");
    EXPECT_EQ(first(own, {{"text", std::string("b")}}), "2");
    Exec("INSERT INTO TBPIJPLIJN (DNVOLGNR, DVTEKST) VALUES (7, 'b')");
    EXPECT_EQ(first(own, {{"text", std::string("b")}}), "3");

    // The query waited for fails: it runs alone, and says what it says alone.
    Connection().ReadAhead(own, {{"text", std::string("a")}}, "vooruit lezen");
    EXPECT_EQ(error(missing), missingAlone);
    EXPECT_EQ(first(own, {{"text", std::string("a")}}), "4");
    EXPECT_TRUE(Connection().Usable());
}

// An insert whose key is asked for later is held with the others; its key is
// the one the database gave the row when the insert ran, and rows that use
// it as a value point at that row.
TEST_P(PipelineTest, AHeldInsertsKeyIsTheOneTheDatabaseGaveItsRow) {
    BeginFastPath();
    const auto insert = [&](long long number, const char* text) {
        return Connection().InsertHoldingKey(
            "TBPIJPLIJN", {{"DNVOLGNR", number}, {"DVTEKST", std::string(text)}}, "rij invoegen");
    };
    platform::THeldKey first = insert(1, "a");
    // Another session takes a key meanwhile: the held insert gets its key only when it runs.
    if (Holds()) Exec("INSERT INTO TBPIJPLIJN (DNVOLGNR, DVTEKST) VALUES (9, 'z')");
    platform::THeldKey second = insert(2, "b");
    EXPECT_EQ(first.value.has_value(), !Holds());  // known at once where the insert runs at once
    EXPECT_EQ(Connection().HeldStatementCount(), Holds() ? 3u : 0u);  // the BEGIN too
    // Asked for, a key sends what is held; the other key is kept from the same answer.
    const long long secondKey = Connection().KeyOf(second);
    EXPECT_EQ(Connection().HeldStatementCount(), 0u);
    const long long firstKey = Connection().KeyOf(first);
    EXPECT_EQ(Connection().KeyOf(first), firstKey);
    Connection().Send("insert into TBPIJPLIJN (DNVOLGNR, DVTEKST) values (:key, 'ra')", {{"key", firstKey}},
                      "verwijzing invoegen");
    Connection().Send("insert into TBPIJPLIJN (DNVOLGNR, DVTEKST) values (:key, 'rb')", {{"key", secondKey}},
                      "verwijzing invoegen");
    Connection().Commit();

    const auto keyOf = [&](const char* text) {
        return test::ValueText(
            Admin()
                .Query("select DNKEY from TBPIJPLIJN where DVTEKST = :t", {{"t", std::string(text)}}, "test")
                .rows.at(0)
                .at(0));
    };
    EXPECT_EQ(std::to_string(firstKey), keyOf("a"));
    EXPECT_EQ(std::to_string(secondKey), keyOf("b"));
    if (Holds()) {
        EXPECT_GT(firstKey, std::stoll(keyOf("z")));
    }
    std::string links;
    for (const auto& row : Admin()
                               .Query("select r.DVTEKST, k.DVTEKST from TBPIJPLIJN r join TBPIJPLIJN k"
                                      " on k.DNKEY = r.DNVOLGNR where r.DVTEKST like 'r%' order by r.DVTEKST",
                                      {}, "test")
                               .rows)
        links += test::ValueText(row[0]) + "->" + test::ValueText(row[1]) + ";";
    EXPECT_EQ(links, "ra->a;rb->b;");
}

// A held insert the server refuses fails as that insert, with the step that
// sent it, when the next answer is waited for: the message is processed
// again, and the insert has no key to give.
TEST_P(PipelineTest, AHeldInsertTheServerRefusesFailsAsThatInsert) {
    BeginFastPath();
    Connection().SetCallerStep("contacten opslaan");
    const auto refused = [&] {
        return Connection().InsertHoldingKey("TBPIJPLIJN",
                                             {{"DNVOLGNR", platform::TNull{}}, {"DVTEKST", std::string("x")}},
                                             "contact invoegen");
    };
    if (!Holds()) {
        EXPECT_THROW(refused(), EDatabaseError);  // run at once: refused at once
        Connection().Rollback();
        return;
    }
    platform::THeldKey key = refused();
    Connection().SetCallerStep("omgevingsvergunning invoegen");
    try {
        Connection().Query("select count(*) from TBPIJPLIJN", {}, "lezen");
        ADD_FAILURE() << "the refused insert is raised with the next answer";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.IsRefusal()) << e.what();
        EXPECT_EQ(e.CallerStep(), "contacten opslaan");
        EXPECT_EQ(std::string(e.what()).rfind("contact invoegen (table TBPIJPLIJN): ", 0), 0u) << e.what();
    }
    EXPECT_TRUE(Connection().ProcessAgainRequested());
    EXPECT_EQ(Connection().ProcessAgainReason().rfind("contact invoegen (table TBPIJPLIJN): ", 0), 0u);
    EXPECT_THROW(Connection().KeyOf(key), EDatabaseError);
    EXPECT_THROW(Connection().Commit(), EDatabaseError);
    EXPECT_EQ(Rows(), "");
}

// Inserts from names with the columns of an earlier one are held under the
// same text, columns in other orders or sets under their own; a value the
// database cannot store and a name that is no column are refused every time.
TEST_P(PipelineTest, HeldInsertsFromNamesStoreTheirOwnColumnsAndCheckEveryValue) {
    BeginFastPath();
    const auto insert = [&](platform::TDbParams columns) {
        Connection().InsertOrSend("TBPIJPLIJN", std::move(columns), "rij invoegen");
    };
    insert({{"DNVOLGNR", 1LL}, {"DVTEKST", std::string("a")}});
    insert({{"DVTEKST", std::string("b")}, {"DNVOLGNR", 2LL}});
    insert({{"DNVOLGNR", 3LL}, {"DVTEKST", std::string("c")}});
    insert({{"DNVOLGNR", 4LL}});
    struct Refused {
        const char* name;
        platform::TDbParams columns;
        const char* error;
    };
    const std::vector<Refused> refused = {
        {"NUL in a known insert",
         {{"DNVOLGNR", 5LL}, {"DVTEKST", std::string("x\0y", 3)}},
         "rij invoegen (table TBPIJPLIJN): column DVTEKST: the text contains a NUL character"},
        {"not UTF-8 in a known insert",
         {{"DVTEKST", std::string("\xff")}, {"DNVOLGNR", 5LL}},
         "rij invoegen (table TBPIJPLIJN): column DVTEKST: the text is not valid UTF-8"},
        {"no column name after known ones",
         {{"DNVOLGNR", 5LL}, {"DVTEKST x", std::string("x")}},
         "rij invoegen (table TBPIJPLIJN): not a column name: DVTEKST x"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        try {
            insert(r.columns);
            ADD_FAILURE() << "refused before it is sent";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(std::string(e.what()), r.error);
        }
    }
    Connection().Commit();
    EXPECT_EQ(Rows(), "1=a;2=b;3=c;4=null;");
}

INSTANTIATE_TEST_SUITE_P(Db, PipelineTest, FENK_DB_BACKENDS_WITH_ODBC, test::BackendName);

}  // namespace
}  // namespace fenk
