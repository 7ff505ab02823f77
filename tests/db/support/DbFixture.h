#pragma once
// Database test fixture: a fresh database per test, schema loaded, on
// SQLite, on the PostgreSQL test server, and on that server through ODBC.
//
//   class MyTest : public fenk::test::DbTest {};
//   TEST_P(MyTest, Something) { auto dm = NewDataModule(); ... }
//   INSTANTIATE_TEST_SUITE_P(Db, MyTest, FENK_DB_BACKENDS, fenk::test::BackendName);
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/DataModule.h"
#include "database/DatabaseConnection.h"
#include "infrastructure/Configuration.h"

namespace fenk::test {

#define FENK_DB_BACKENDS ::testing::Values(std::string("sqlite"), std::string("postgresql"))
#define FENK_DB_BACKENDS_WITH_ODBC \
    ::testing::Values(std::string("sqlite"), std::string("postgresql"), std::string("odbc"))

std::string BackendName(const ::testing::TestParamInfo<std::string>& info);

// Statements of an SQL script, split at ';' outside quotes and comments.
std::vector<std::string> SplitSqlScript(const std::string& script);
std::string ReadTextFile(const std::string& path);
// A column value as text: numbers in C notation, dates as SQL text.
std::string ValueText(const platform::TDbValue& v, std::string_view nullText = "");

// The PostgreSQL test server from FENK_TEST_PG_HOST/PORT/USER; nullopt when unset.
struct TPgServer {
    std::string host;
    int port = 0;
    std::string user;
};
std::optional<TPgServer> PgServerFromEnvironment();
// A native connection to a database of the test server.
std::unique_ptr<platform::TDatabaseConnection> OpenPg(const TPgServer& pg, const std::string& database);
// Service entry for a database of the test server, through ODBC when odbcDriver is set.
TWebService PgService(const TPgServer& pg, const std::string& database, const std::string& odbcDriver = "");
// Runs every statement of a script file on the connection.
void ExecScript(platform::TDatabaseConnection& connection, const std::string& path);

class DbTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override;
    void TearDown() override;

    // Appended to CREATE DATABASE of a PostgreSQL test database (locale, template).
    virtual std::string PgDatabaseOptions() const { return {}; }

    const std::string& Backend() const { return backend_; }
    bool OnPostgreSql() const { return backend_ != "sqlite"; }  // native or through ODBC
    bool OnOdbc() const { return backend_ == "odbc"; }

    TWebService Service();                          // entry pointing at this test's database
    std::unique_ptr<TDataModule> NewDataModule();   // connected data module
    void Exec(const std::string& sql);              // setup statement (no params)
    void ExecScript(const std::string& path);       // every statement of a script file
    void LoadDemoData();                            // db/demo/*.sql, in name order
    long long QueryInt(const std::string& sql);     // first column of the first row; 0 for NULL
    std::string QueryText(const std::string& sql);  // "" for NULL or no row
    platform::TDatabaseConnection& Admin() { return *admin_; }

    // Switches the service log to a fresh file of this test at the level.
    void CaptureLog(int level);
    std::string LogText() const;

    std::string sqliteFile_;
    std::string pgDatabase_;

private:
    std::string backend_;
    std::string tempDir_;
    std::optional<TPgServer> pg_;
    std::unique_ptr<platform::TDatabaseConnection> admin_;
    std::string logFile_;
};

// A table of the test with a generated key, and a data module whose
// connection runs the fast path (no savepoint per guarded statement).
class FastPathTest : public DbTest {
protected:
    // CREATE TABLE name (DNKEY <generated key>, columns), then the data module.
    void SetUpTable(const std::string& name, const std::string& columns) {
        Exec("CREATE TABLE " + name + " (DNKEY " +
             (OnPostgreSql() ? "serial primary key" : "integer primary key autoincrement") + ", " + columns +
             ")");
        dm_ = NewDataModule();
    }

public:
    platform::TDatabaseConnection& Connection() { return dm_->Connection; }
    void BeginFastPath() {
        Connection().SetSavepointsOnEveryGuard(false);
        Connection().BeginTransaction();
    }
    // The commit after the session was lost: refused as a database failure. Its caller step.
    std::string RefusedCommitStep() {
        try {
            Connection().Commit();
        } catch (const platform::EDatabaseError& e) {
            EXPECT_TRUE(e.IsDatabaseFailure()) << e.what();
            return e.CallerStep();
        }
        ADD_FAILURE() << "the commit is refused";
        return {};
    }

protected:
    std::unique_ptr<TDataModule> dm_;
};

}  // namespace fenk::test
