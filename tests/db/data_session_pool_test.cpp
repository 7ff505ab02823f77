// The session pool of a service entry and the statements kept with a session:
// reuse, rollback on return, retirement on changed settings, exhaustion, a
// lost session replaced before use, a plan gone stale, and the readiness probe.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "DbFixture.h"
#include "data/SessionPool.h"

namespace fenk {
namespace {

using namespace std::chrono_literals;

class SessionPoolTest : public test::DbTest {
protected:
    long long Count(TDataModule& dm, const std::string& table) {
        const auto rs = dm.Connection.Query("select count(*) as N from " + table, {}, "test");
        return std::stoll(test::ValueText(rs.rows.at(0).at(0)));
    }
    static size_t Occurrences(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
};

TEST_P(SessionPoolTest, ASessionIsReusedWithItsStatementsAndComesBackWithoutATransaction) {
    CaptureLog(4);
    size_t prepared = 0;
    {
        auto dm = NewDataModule();
        EXPECT_EQ(Count(*dm, "TBADVIEZEN"), 0);
        prepared = dm->Connection.PreparedStatementCount();
        EXPECT_GT(prepared, 0u);
        // Given back in the middle of a transaction: the insert is not kept.
        dm->BeginTransaction();
        dm->ExecuteSql("insert into TBADVIEZEN (DVCODEADVIESINSTANTIES) values (:c)",
                       {{"c", std::string("X")}});
    }
    auto again = NewDataModule();
    EXPECT_FALSE(again->InTransaction());
    // The insert's statement came along, and the check made when it was lent
    // (none on PostgreSQL: a session given back a moment ago whose server sent
    // nothing since is lent without asking).
    EXPECT_EQ(again->Connection.PreparedStatementCount(), prepared + (Backend() == "postgresql" ? 1 : 2));
    EXPECT_EQ(Count(*again, "TBADVIEZEN"), 0);
    const std::string log = LogText();
    EXPECT_EQ(Occurrences(log, "UConnectionAlgemeen - open connectie"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "UConnectionAlgemeen - bestaande connectie hergebruikt"), 1u) << log;
    const TPoolStatistics stats = PoolStatisticsFor(Service());
    EXPECT_EQ(stats.open, 1u);
    EXPECT_EQ(stats.inUse, 1u);
}

TEST_P(SessionPoolTest, ChangedConnectionSettingsRetireTheOpenSessions) {
    CaptureLog(3);
    { auto dm = NewDataModule(); }
    TWebService changed = Service();
    changed.UserAsWritten =
        "C3A1F2B4";  // as if FENK.INI now held the user encoded: the second attempt connects
    TDataModule dm;
    ASSERT_TRUE(dm.ConnectDatabase(changed));
    EXPECT_EQ(Occurrences(LogText(), "UConnectionAlgemeen - open connectie"), 2u) << LogText();
    EXPECT_EQ(PoolStatisticsFor(Service()).open, 1u);  // the old session was closed
}

TEST_P(SessionPoolTest, AnEmbeddedDatabaseReplacedWhileRunningIsOpenedAnew) {
    if (Backend() != "sqlite") GTEST_SKIP() << "a database file to replace is needed";
    { auto dm = NewDataModule(); }
    // A restore: another file (here: a copy with one more row) moved in under the same name.
    const std::string restored = sqliteFile_ + ".restored";
    std::filesystem::copy_file(sqliteFile_, restored);
    {
        TWebService copy = Service();
        copy.Database = restored;
        platform::TDatabaseConnection other;
        other.Open(BuildConnectionSettings(DatabaseVendor::SQLite, copy, ""));
        other.Execute("insert into TBADVIEZEN (DVCODEADVIESINSTANTIES) values ('R')", {}, "test");
    }
    std::filesystem::rename(restored, sqliteFile_);
    auto dm = NewDataModule();
    EXPECT_EQ(Count(*dm, "TBADVIEZEN"), 1);  // the restored file, not the one it replaced
}

TEST_P(SessionPoolTest, AnExhaustedPoolWaitsThenRefusesWithALineSayingSo) {
    CaptureLog(1);
    TWebService service = Service();
    service.PoolSize = 1;
    service.PoolWaitSeconds = 1;
    auto holder = std::make_unique<TDataModule>();
    ASSERT_TRUE(holder->ConnectDatabase(service));

    TDataModule refused;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(refused.ConnectDatabase(service));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_NE(LogText().find("geen vrije databaseverbinding"), std::string::npos) << LogText();

    // A session given back while a call waits goes to that call.
    std::thread release([&] {
        std::this_thread::sleep_for(200ms);
        holder.reset();
    });
    TDataModule waiter;
    EXPECT_TRUE(waiter.ConnectDatabase(service));
    release.join();
    const TPoolStatistics stats = PoolStatisticsFor(service);
    EXPECT_EQ(stats.leaseWaits, 2u);
    EXPECT_EQ(stats.waitTimeouts, 1u);
    EXPECT_EQ(stats.open, 1u);
}

TEST_P(SessionPoolTest, ALostSessionIsReplacedBeforeItIsUsed) {
    if (Backend() != "postgresql") GTEST_SKIP() << "a server process to end is needed";
    CaptureLog(3);
    long long pid = 0;
    {
        auto dm = NewDataModule();
        pid = std::stoll(
            test::ValueText(dm->Connection.Query("select pg_backend_pid()", {}, "test").rows.at(0).at(0)));
    }
    Exec("select pg_terminate_backend(" + std::to_string(pid) + ")");
    std::this_thread::sleep_for(100ms);
    auto dm = NewDataModule();
    EXPECT_EQ(Count(*dm, "TBADVIEZEN"), 0);
    EXPECT_NE(LogText().find("antwoordt niet meer"), std::string::npos) << LogText();
    EXPECT_EQ(Occurrences(LogText(), "UConnectionAlgemeen - open connectie"), 2u) << LogText();
}

TEST_P(SessionPoolTest, APlanGoneStaleIsPreparedAgainOrTheMessageIsProcessedAgain) {
    auto dm = NewDataModule();
    const std::string sql = "select * from TBADVIEZEN";
    const size_t columns = dm->Connection.Query(sql, {}, "test").columns.size();
    Exec("ALTER TABLE TBADVIEZEN ADD COLUMN DVEXTRA1 VARCHAR(5)");
    // Outside a transaction: prepared anew at once.
    EXPECT_EQ(dm->Connection.Query(sql, {}, "test").columns.size(), columns + 1);

    Exec("ALTER TABLE TBADVIEZEN ADD COLUMN DVEXTRA2 VARCHAR(5)");
    dm->BeginTransaction();
    if (Backend() == "postgresql") {
        // Inside one PostgreSQL has lost the transaction: the message goes again.
        EXPECT_THROW(dm->Connection.Query(sql, {}, "test"), platform::EDatabaseError);
        EXPECT_TRUE(dm->Connection.ProcessAgainRequested());
        // Said as such, for the delivery that decides the re-run.
        EXPECT_EQ(dm->Connection.ProcessAgainCause(), platform::TProcessAgainCause::PlanChanged);
        dm->Rollback();
        dm->BeginTransaction();
        EXPECT_FALSE(dm->Connection.ProcessAgainRequested());
        EXPECT_EQ(dm->Connection.ProcessAgainCause(), std::nullopt);
    }
    EXPECT_EQ(dm->Connection.Query(sql, {}, "test").columns.size(), columns + 2);
    dm->Commit();
}

TEST_P(SessionPoolTest, TheProbeSaysWhetherTheDatabaseAnswersAndNeverShowsCredentials) {
    std::string reason;
    EXPECT_TRUE(ProbeDatabase(Service(), reason)) << reason;
    TWebService wrong = Service();
    wrong.Password = "Geheim!wachtwoord";
    if (OnPostgreSql()) {
        wrong.Port = 1;
    } else {
        wrong.Database += ".typo";
    }
    EXPECT_FALSE(ProbeDatabase(wrong, reason));
    EXPECT_NE(reason.find("cannot be connected"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("Geheim"), std::string::npos) << reason;
}

INSTANTIATE_TEST_SUITE_P(Db, SessionPoolTest, FENK_DB_BACKENDS_WITH_ODBC, test::BackendName);

}  // namespace
}  // namespace fenk
