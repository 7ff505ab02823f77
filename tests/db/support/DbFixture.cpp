/*
 * Gives every test a database of its own and removes it afterwards. The test parameter picks the
 * backend: SetUp makes either an SQLite file in a temporary directory or a new database on the
 * PostgreSQL server, then loads the matching schema over admin_. Set-up statements and check
 * queries keep using admin_, while NewDataModule connects separately through the entry that
 * Service builds, as the code under test does. TearDown undoes it all, and also resets the
 * process-wide service log if CaptureLog redirected it.
 */
#include "DbFixture.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/ConnectionSetup.h"
#include "infrastructure/ServiceLog.h"

namespace fenk::test {

namespace fs = std::filesystem;
using platform::TConnectionSettings;
using platform::TDatabaseConnection;
using platform::TDialect;
using platform::TTransport;

namespace {

std::string SourceDir() { return FENK_SOURCE_DIR; }

// Values are not quoted, so host, database and user must be free of spaces. The fixed client
// encoding keeps text in UTF-8 whatever the server's default is.
std::string PgConnectString(const TPgServer& pg, const std::string& database) {
    return "host=" + pg.host + " port=" + std::to_string(pg.port) + " dbname=" + database +
           " user=" + pg.user + " client_encoding=UTF8";
}

// The process id separates test programs running side by side, the counter separates tests within
// one program, and the clock digits guard against a leftover database from an earlier process with
// the same id. The result, such as fenk_t_4711_1_123456, needs no quoting in SQL.
std::string UniqueName() {
    static std::atomic<int> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return "fenk_t_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_" +
           std::to_string(now % 1000000);
}

}  // namespace

// Becomes part of the test name, where GoogleTest accepts only letters, digits and underscores; a
// new backend name must keep to that.
std::string BackendName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

// Scans once, copying quoted text whole and dropping "--" comments. From "select 'a;b'; -- x;y", a
// line break and "select 2" it makes two statements, as the semicolons in the literal and the
// comment do not count. Dollar quotes and block comments are not recognised, so scripts must keep
// semicolons out of those.
std::vector<std::string> SplitSqlScript(const std::string& script) {
    std::vector<std::string> out;
    std::string current;
    for (size_t i = 0; i < script.size(); ++i) {
        const char c = script[i];
        if (c == '\'' || c == '"') {
            const size_t start = i;
            for (++i; i < script.size(); ++i) {
                if (script[i] == c) {
                    // A doubled quote stands for one quote inside the literal: both are stepped
                    // over and 'it''s' stays in one piece.
                    if (i + 1 < script.size() && script[i + 1] == c) {
                        ++i;
                        continue;
                    }
                    break;
                }
            }
            // i is on the closing quote, hence the + 1. Without a closing quote i equals the
            // script size, and append stops at the end of the text.
            current.append(script, start, i - start + 1);
        } else if (c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
            while (i < script.size() && script[i] != '\n') ++i;
            // The loop's own ++i skips the real line break, so this one replaces it and keeps the
            // words on both sides of the comment apart.
            current.push_back('\n');
        } else if (c == ';') {
            if (current.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // The last statement may lack its semicolon.
    if (current.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(current);
    return out;
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A wrong path stops the set-up here instead of passing for an empty script.
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<TPgServer> PgServerFromEnvironment() {
    const char* port = std::getenv("FENK_TEST_PG_PORT");
    // The port alone decides whether there is a server; host and user fall back to defaults when
    // unset or empty.
    if (!port || !*port) return std::nullopt;
    const char* host = std::getenv("FENK_TEST_PG_HOST");
    const char* user = std::getenv("FENK_TEST_PG_USER");
    return TPgServer{host && *host ? host : "127.0.0.1", std::atoi(port), user && *user ? user : "fenk"};
}

std::unique_ptr<TDatabaseConnection> OpenPg(const TPgServer& pg, const std::string& database) {
    auto c = std::make_unique<TDatabaseConnection>();
    c->Open({TTransport::PostgreSQL, TDialect::PostgreSQL, PgConnectString(pg, database), 30});
    return c;
}

TWebService PgService(const TPgServer& pg, const std::string& database, const std::string& odbcDriver) {
    TWebService s;
    s.Driver = "PGS";
    s.Host = pg.host;
    s.Port = pg.port;
    s.Database = database;
    s.User = s.UserAsWritten = pg.user;
    // The one field that differs between the native and the ODBC entry; empty means native.
    s.OdbcDriver = odbcDriver;
    return s;
}

void ExecScript(TDatabaseConnection& connection, const std::string& path) {
    for (const std::string& statement : SplitSqlScript(ReadTextFile(path)))
        connection.Execute(statement, {}, "test setup");
}

void DbTest::SetUp() {
    // Comes first because Service and OnPostgreSql depend on it.
    backend_ = GetParam();
    if (backend_ == "sqlite") {
        char pattern[] = "/tmp/fenk-dbtest-XXXXXX";
        // mkdtemp writes the final name into the array, so it cannot be a string constant. On
        // failure the assertion leaves SetUp with tempDir_ still empty, and TearDown then removes
        // nothing.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        tempDir_ = pattern;
        sqliteFile_ = tempDir_ + "/case.db";
        admin_ = std::make_unique<TDatabaseConnection>();
        admin_->Open({TTransport::SQLite, TDialect::SQLite, "db=\"" + sqliteFile_ + "\" timeout=30", 30});
        ExecScript(SourceDir() + "/db/schema/sqlite.sql");
        return;
    }
    pg_ = PgServerFromEnvironment();
    // Skips before anything is created. TearDown still runs, and finds the database name and
    // directory empty.
    if (!pg_) GTEST_SKIP() << "FENK_TEST_PG_PORT is not set: no PostgreSQL test server";
    char pattern[] = "/tmp/fenk-dbtest-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    tempDir_ = pattern;
    // Stored before the database exists, so TearDown also cleans up after a failure further on;
    // its IF EXISTS covers a creation that never succeeded.
    pgDatabase_ = UniqueName();
    // A database has to be created from a connection to another one. This connection is temporary
    // and closes at the end of the statement.
    OpenPg(*pg_, "postgres")
        ->Execute("CREATE DATABASE " + pgDatabase_ + PgDatabaseOptions(), {}, "create test database");
    admin_ = OpenPg(*pg_, pgDatabase_);
    ExecScript(SourceDir() + "/db/schema/postgresql.sql");
}

void DbTest::TearDown() {
    if (!logFile_.empty()) TServiceLog::Instance().ResetForTests();
    // Closes the fixture's own connection before its database is dropped or its file deleted.
    admin_.reset();
    if (pg_ && !pgDatabase_.empty()) {
        try {
            // FORCE ends sessions that are still open, such as that of a data module kept in a
            // member of the test class, which is destroyed only after TearDown. Without it the
            // drop would be refused.
            OpenPg(*pg_, "postgres")
                ->Execute("DROP DATABASE IF EXISTS " + pgDatabase_ + " WITH (FORCE)", {},
                          "drop test database");
        } catch (const std::exception& e) {
            // Reports the failure but carries on, so the temporary directory is still removed.
            ADD_FAILURE() << e.what();
        }
    }
    if (!tempDir_.empty()) {
        std::error_code ignored;
        fs::remove_all(tempDir_, ignored);
    }
}

TWebService DbTest::Service() {
    TWebService s;
    if (backend_ == "sqlite") {
        s.Driver = "SQLite";
        s.Database = sqliteFile_;
    } else {
        // Both PostgreSQL backends reach the same database; just the driver name sends "odbc"
        // another way. pg_ is set only if SetUp was not skipped.
        s = PgService(*pg_, pgDatabase_, backend_ == "odbc" ? "PostgreSQL Unicode" : "");
    }
    s.Omschrijving = "Test";
    s.DllName = "Nb_Olo";
    s.DllFileName = "Nb_Olo.so";
    return s;
}

std::unique_ptr<TDataModule> DbTest::NewDataModule() {
    auto dm = std::make_unique<TDataModule>();
    // Turns a false result into an exception, so that no test goes on with an unconnected module.
    if (!dm->ConnectDatabase(Service()))
        throw std::runtime_error("test data module could not connect (" + backend_ + ")");
    return dm;
}

void DbTest::Exec(const std::string& sql) { admin_->Execute(sql, {}, "test setup"); }

// The qualifier is needed: inside the class, the member's name hides the free function.
void DbTest::ExecScript(const std::string& path) { test::ExecScript(*admin_, path); }

void DbTest::LoadDemoData() {
    std::vector<std::string> files;
    // Directory iteration has no defined order, hence the sort below.
    for (const auto& entry : fs::directory_iterator(SourceDir() + "/db/demo")) {
        if (entry.path().extension() == ".sql") files.push_back(entry.path().string());
    }
    // name order is load order: reference data first
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) ExecScript(f);
}

long long DbTest::QueryInt(const std::string& sql) {
    const platform::TResultSet rs = admin_->Query(sql, {}, "test query");
    if (rs.rows.empty() || rs.rows[0].empty()) return 0;
    const platform::TDbValue& v = rs.rows[0][0];
    // The same number may arrive as an integer, a floating-point value or text, depending on the
    // column and backend. Fractions are cut off, text that is no number makes stoll throw, and
    // NULL or a date gives 0.
    if (const auto* i = std::get_if<long long>(&v)) return *i;
    if (const auto* d = std::get_if<double>(&v)) return static_cast<long long>(*d);
    if (const auto* s = std::get_if<std::string>(&v)) return s->empty() ? 0 : std::stoll(*s);
    return 0;
}

std::string ValueText(const platform::TDbValue& v, std::string_view nullText) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* i = std::get_if<long long>(&v)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) {
        std::ostringstream text;
        // Default stream format keeps six significant digits, so 1234567.0 reads 1.23457e+06.
        text << *d;
        return text.str();
    }
    if (const auto* t = std::get_if<TDateTime>(&v)) return t->ToSql();
    return std::string(nullText);
}

std::string DbTest::QueryText(const std::string& sql) {
    const platform::TResultSet rs = admin_->Query(sql, {}, "test query");
    if (rs.rows.empty() || rs.rows[0].empty()) return {};
    return ValueText(rs.rows[0][0]);
}

void DbTest::CaptureLog(int level) {
    // Lets go of the previous log before its file is removed and a new one configured, so a second
    // call within a test starts empty too. Setting logFile_ is what tells TearDown to reset the
    // log.
    TServiceLog::Instance().ResetForTests();
    logFile_ = tempDir_ + "/service.log";
    std::error_code ignored;
    fs::remove(logFile_, ignored);
    TServiceLog::Instance().Configure(logFile_, level);
}

std::string DbTest::LogText() const {
    // Gives "" before CaptureLog is called and as long as the log file does not exist.
    if (logFile_.empty() || !fs::exists(logFile_)) return {};
    return ReadTextFile(logFile_);
}

}  // namespace fenk::test
