// A database that fails under a message (its connection cut, its file held
// by another) is a database failure of the outcome, never a result code that
// blames the settings or the message; a lookup that ran and found no row
// keeps its code.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "olo_support.h"

namespace fenk::test {
namespace {

using testing::ReadFixture;
using testing::Replaced;

// A claim that ends the database session as the transaction's first write.
struct TFailingClaim : IDeliveryClaim {
    explicit TFailingClaim(std::function<void()> fail) : fail_(std::move(fail)) {}
    void Claim(TMessageTransaction&) override { fail_(); }
    void Complete(TMessageTransaction&, int, const std::string&) override {}
    std::function<void()> fail_;
};

class OloDatabaseFailureTest : public OloDbTest {
protected:
    void TearDown() override {
        if (holdingFile_) Admin().Execute("ROLLBACK", {}, "test: release the file");
        OloDbTest::TearDown();
    }

    // The data module's session stops answering: on PostgreSQL its server
    // process is ended; a SQLite file is held by another connection past the
    // busy time-out.
    void FailTheDatabase() {
        if (!OnPostgreSql()) {
            dm_->Connection.Query("PRAGMA busy_timeout = 100", {}, "test");
            Admin().Execute("BEGIN EXCLUSIVE", {}, "test: hold the file");
            holdingFile_ = true;
            return;
        }
        const auto pid = std::to_string(std::get<long long>(
            dm_->Connection.Query("SELECT pg_backend_pid()", {}, "test").rows.at(0).at(0)));
        Admin().Query("SELECT pg_terminate_backend(" + pid + ")", {}, "test");
        for (int i = 0; i < 100 && QueryInt("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid) > 0;
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    bool holdingFile_ = false;
};

TEST_P(OloDatabaseFailureTest, ASettingThatNamesNoRowKeepsItsCode) {
    DeleteSetting("Onbekende vergunning");
    EXPECT_EQ(RunFixture("olo_aanbieden_aanvraag.xml", 0), 501);
    EXPECT_EQ(Run(Replaced(ReadFixture("olo_intrekken_aanvraag.xml"), ">1234567<", ">999<"), 7), 501);
}

TEST_P(OloDatabaseFailureTest, ReferencesThatCannotBeReadAreADatabaseFailureBeforeTheTransaction) {
    FailTheDatabase();
    const TMessageOutcome outcome = RunOutcome(ReadFixture("olo_aanbieden_aanvraag.xml"), 0);
    ASSERT_TRUE(outcome.IsDatabaseFailure()) << outcome.Text();
    EXPECT_EQ(outcome.Failure().step, "referentiegegevens lezen");
    EXPECT_FALSE(outcome.Failure().transactionStarted);
    EXPECT_FALSE(outcome.Failure().error.empty());
}

// Inside the transaction every check and write meets the lost connection:
// the follow-up's case lookup is no 506, the contacts are no 202, and nothing
// of the message stays.
TEST_P(OloDatabaseFailureTest, AConnectionLostInTheTransactionIsADatabaseFailureNotACode) {
    if (!OnPostgreSql())
        GTEST_SKIP() << "a SQLite transaction holds its file: no other connection can fail it";
    const std::string unknownFollowUp =
        Replaced(ReadFixture("olo_intrekken_aanvraag.xml"), ">1234567<", ">999<");
    struct Case {
        const char* name;
        std::string text;
        int functionType;
        int codeWithoutCut;
    };
    const Case cases[] = {
        {"follow-up of no case", unknownFollowUp, 7, 506},
        {"application", ReadFixture("olo_aanbieden_aanvraag.xml"), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFailingClaim claim{[&] { FailTheDatabase(); }};
        const TMessageOutcome outcome = RunOutcome(c.text, c.functionType, "DMS-1", &claim);
        ASSERT_TRUE(outcome.IsDatabaseFailure()) << outcome.Text();
        EXPECT_TRUE(outcome.Failure().transactionStarted);
        EXPECT_EQ(CaseRows(), 0);
        EXPECT_EQ(Count("TBCONTACTADRESSEN") + Count("TBOMGOLOBERICHTEN"), 0);
        // A new session: the same message now gives its own answer.
        dm_ = NewDataModule();
        EXPECT_EQ(Run(c.text, c.functionType), c.codeWithoutCut);
        Exec("DELETE FROM TBOMGVERGCONTACTENNN");
        Exec("DELETE FROM TBCONTACTADRESSEN");
        dm_ = NewDataModule();
    }
}

// What the server says decides: a refused row is the message's, a server
// that gave up or went away is the database's.
TEST_P(OloDatabaseFailureTest, ErrorsAreClassifiedByWhatTheServerSaid) {
    using Kind = platform::EDatabaseError::Kind;
    const auto kindOf = [&](const std::function<void()>& fn) -> std::optional<Kind> {
        try {
            fn();
        } catch (const platform::EDatabaseError& e) {
            return e.kind();
        }
        return std::nullopt;
    };
    Exec("INSERT INTO TBMEDEWERKERS (DVCODE, DVNAAM) VALUES ('DUP', 'x')");
    Exec("CREATE UNIQUE INDEX UX_TEST_MEDEWERKER ON TBMEDEWERKERS (DVCODE)");
    platform::TDatabaseConnection& session = dm_->Connection;
    const auto refused = kindOf(
        [&] { session.Execute("INSERT INTO TBMEDEWERKERS (DVCODE, DVNAAM) VALUES ('DUP', 'y')", {}, "t"); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, Kind::Constraint);
    if (OnPostgreSql()) {
        const auto timedOut = kindOf([&] {
            session.Execute("SET statement_timeout = 50", {}, "t");
            session.Query("SELECT pg_sleep(2)", {}, "t");
        });
        session.Execute("SET statement_timeout = 0", {}, "t");
        ASSERT_TRUE(timedOut);
        EXPECT_EQ(*timedOut, Kind::Timeout);
    }
    FailTheDatabase();
    const auto lost = kindOf([&] { session.Query("SELECT count(*) FROM TBMEDEWERKERS", {}, "t"); });
    ASSERT_TRUE(lost);
    EXPECT_EQ(*lost, OnPostgreSql() ? Kind::Connection : Kind::Deadlock);
    EXPECT_TRUE(platform::EDatabaseError(*lost, "").IsDatabaseFailure());
}

INSTANTIATE_TEST_SUITE_P(Db, OloDatabaseFailureTest, FENK_DB_BACKENDS_WITH_ODBC, BackendName);

}  // namespace
}  // namespace fenk::test
