// Opening the configured database: both attempts, refusals and their log
// lines, credentials with special characters, and keys under concurrency.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "DbFixture.h"
#include "data/ConnectionSetup.h"
#include "data/DatabaseVendor.h"
#include "data/DatasetHelpers.h"

namespace fenk {
namespace {

using platform::EDatabaseError;

// Adds nothing to DbTest; its own name lets the instantiation at the end run these tests once per
// backend.
class ConnectionTest : public test::DbTest {};

// A bound integer as the transport read it back (a number, or its text).
long long IntegerOf(const platform::TDbValue& v) {
    if (const auto* i = std::get_if<long long>(&v)) return *i;
    if (const auto* d = std::get_if<double>(&v)) return static_cast<long long>(*d);
    if (const auto* s = std::get_if<std::string>(&v)) return std::stoll(*s);
    return -1;
}

// Finds a loopback port where a connection is refused, by taking a free one and giving it up
// again.
int ClosedLoopbackPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed addr is 0, which asks the system to pick a free one; getsockname then
    // tells which it was.
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t length = sizeof(addr);
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length);
    close(s);  // nothing listens there any more
    return ntohs(addr.sin_port);
}

TEST_P(ConnectionTest, AUserNameStoredEncodedConnectsOnTheSecondAttempt) {
    CaptureLog(3);
    TWebService service = Service();
    service.UserAsWritten = "C3A1F2B4";  // as written in FENK.INI: no such user
    TDataModule dm;
    ASSERT_TRUE(dm.ConnectDatabase(service));
    EXPECT_EQ(CurrentVendor(), Backend() == "sqlite" ? DatabaseVendor::SQLite : DatabaseVendor::PostgreSQL);
    EXPECT_EQ(dm.MaxKey("TBADVIEZEN"), 0);
    const std::string log = LogText();
    for (const char* line : {"TFrmDataModule - init datamodule", "UConnectionAlgemeen - maak connectie",
                             "UConnectionAlgemeen - open connectie"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(log.find("fout met het maken van een connectie"), std::string::npos) << log;
    if (OnPostgreSql()) {
        EXPECT_EQ(dm.ConnectionParams.Value("User_Name"), service.User);
    }
    EXPECT_EQ(dm.ConnectionParams.Value("RoleName"), OnPostgreSql() ? "Normal" : "");
}

TEST_P(ConnectionTest, ARefusedConnectionLogsItsLinesAndNoCredential) {
    CaptureLog(3);
    TWebService service = Service();
    service.Password = "Geheim!wachtwoord";
    if (OnPostgreSql()) {
        service.Port = ClosedLoopbackPort();
    } else {
        service.Database = sqliteFile_ + ".typo";  // its directory exists: SQLite would make the file
    }
    TDataModule dm;
    EXPECT_FALSE(dm.ConnectDatabase(service));
    EXPECT_FALSE(dm.Connection.Connected());
    if (!OnPostgreSql()) {
        EXPECT_FALSE(std::filesystem::exists(service.Database));
    }
    const std::string log = LogText();
    EXPECT_NE(log.find("UConnectionAlgemeen - open connectie"), std::string::npos) << log;
    EXPECT_NE(log.find("UConnectionAlgemeen - fout met het maken van een connectie"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Geheim!wachtwoord"), std::string::npos) << log;
}

TEST_P(ConnectionTest, AnUnrecognisedDriverMakesNoAttempt) {
    CaptureLog(3);
    TWebService service = Service();
    service.Driver = "Oracle";
    TDataModule dm;
    EXPECT_FALSE(dm.ConnectDatabase(service));
    EXPECT_EQ(CurrentVendor(), DatabaseVendor::Unknown);
    const std::string log = LogText();
    EXPECT_NE(log.find("UConnectionAlgemeen - Inifile niet goed gedefinieerd"), std::string::npos) << log;
    EXPECT_EQ(log.find("open connectie"), std::string::npos) << log;
}

// A role that must give its password: the test server trusts everyone else.
// Every such role is a member of one group, and one pg_hba.conf line asks the
// group for its password. The line is the same for every test process, so two
// processes that add it at once write the same file; each writes a file of its
// own and renames it over pg_hba.conf, so a reload never reads one half written
// (which left the server refusing every connection).
class PasswordRole {
public:
    static constexpr const char* kGroup = "fenk_pw_roles";

    PasswordRole(platform::TDatabaseConnection& admin, const std::string& password)
        : admin_(admin), name_("fenk_pw_" + std::to_string(getpid())) {
        const platform::TResultSet hba = admin.Query("SHOW hba_file", {}, "test");
        hbaFile_ = std::get<std::string>(hba.rows.at(0).at(0));
        std::string text;
        try {
            text = test::ReadTextFile(hbaFile_);
        } catch (const std::exception&) {
            return;
        }
        const std::string line = std::string("host all +") + kGroup + " 127.0.0.1/32 scram-sha-256\n";
        if (text.find(line) == std::string::npos) {
            const std::string staged = hbaFile_ + "." + std::to_string(getpid());
            {
                std::ofstream out(staged, std::ios::trunc);
                out << line << text;
                if (!out.flush()) return;
            }
            if (std::rename(staged.c_str(), hbaFile_.c_str()) != 0) {
                std::remove(staged.c_str());
                return;
            }
            admin.Query("SELECT pg_reload_conf()", {}, "test");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        try {
            admin.Execute(std::string("CREATE ROLE ") + kGroup + " NOLOGIN", {}, "test");
        } catch (const std::exception&) {
            // Made by an earlier test or by another test process at the same time.
        }
        std::string quoted;
        for (char c : password) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        admin.Execute("DROP ROLE IF EXISTS " + name_, {}, "test");
        admin.Execute("CREATE ROLE " + name_ + " LOGIN PASSWORD '" + quoted + "' IN ROLE " + kGroup, {},
                      "test");
        ready_ = true;
    }
    ~PasswordRole() {
        try {
            if (ready_) admin_.Execute("DROP ROLE IF EXISTS " + name_, {}, "test");
        } catch (...) {
        }
    }
    bool Ready() const { return ready_; }
    const std::string& Name() const { return name_; }

private:
    platform::TDatabaseConnection& admin_;
    std::string name_;
    std::string hbaFile_;
    bool ready_ = false;
};

TEST_P(ConnectionTest, APasswordWithQuotesBracesAndSemicolonsWorksAndAddsNothing) {
    if (!OnPostgreSql()) GTEST_SKIP() << "SQLite has no passwords";
    const std::string password = "a b;c}d{e'f\\g\"h=i;Port=1";
    PasswordRole role(Admin(), password);
    if (!role.Ready()) GTEST_SKIP() << "cannot require passwords on this test server";
    TWebService service = Service();
    service.User = service.UserAsWritten = role.Name();
    service.Password = password;
    TDataModule dm;
    ASSERT_TRUE(dm.ConnectDatabase(service));
    EXPECT_EQ(dm.Connection.Query("SELECT current_user", {}, "test").rows.at(0).at(0),
              platform::TDbValue(role.Name()));

    TDataModule wrong;
    service.Password = password.substr(0, 5);
    EXPECT_FALSE(wrong.ConnectDatabase(service));
}

// Every marker takes the value of its name: parameters in marker order, out
// of it, one parameter at two markers, and two of one name (the first counts).
TEST_P(ConnectionTest, EveryMarkerIsBoundToTheValueOfItsName) {
    auto dm = NewDataModule();
    auto& connection = dm->Connection;
    const std::string sql = "SELECT :a AS A, :b AS B, :a AS C";
    const std::vector<std::pair<platform::TDbParams, std::vector<long long>>> cases = {
        {{{"a", 1LL}, {"b", 2LL}}, {1, 2, 1}},
        {{{"B", 2LL}, {"A", 1LL}}, {1, 2, 1}},
        {{{"a", 1LL}, {"b", 2LL}, {"a", 3LL}}, {1, 2, 1}},
    };
    for (const auto& [params, expected] : cases) {
        const platform::TResultSet rs = connection.Query(sql, params, "test");
        ASSERT_EQ(rs.rows.size(), 1u);
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(IntegerOf(rs.rows[0][i]), expected[i]) << i;
    }
    const platform::TResultSet ordered =
        connection.Query("SELECT :x AS X, :y AS Y", {{"x", 5LL}, {"y", std::string("zes")}}, "test");
    EXPECT_EQ(IntegerOf(ordered.rows.at(0).at(0)), 5);
    EXPECT_EQ(std::get<std::string>(ordered.rows.at(0).at(1)), "zes");
}

// A PostgreSQL query outside a pipeline gives its columns the types the
// datasets expect: whole numbers and booleans as integers, numeric and
// floating point as floats, dates and timestamps (to the second) as dates,
// char(n) without its trailing spaces.
TEST_P(ConnectionTest, PostgreSqlColumnsComeBackWithTheirTypes) {
    if (Backend() != "postgresql") GTEST_SKIP() << "the column types of a native PostgreSQL session";
    auto dm = NewDataModule();
    using Type = platform::TResultColumn::Type;
    const platform::TResultSet rs = dm->Connection.Query(
        "select -7::integer as A, 3::smallint as B, 9007199254740993::bigint as C, true as D, "
        "12.35::numeric(10,2) "
        "as E, 0.5::double precision as F, 1.5::real as G, 'ab'::char(6) as H, 'x y '::varchar(9) as I, "
        "''::text as J, date '2024-02-29' as K, timestamp '2024-01-31 23:59:58.75' as L, null::integer as M",
        {}, "test");
    const std::vector<Type> types = {Type::Integer, Type::Integer, Type::Integer,  Type::Integer,
                                     Type::Float,   Type::Float,   Type::Float,    Type::String,
                                     Type::String,  Type::String,  Type::DateTime, Type::DateTime,
                                     Type::Integer};
    ASSERT_EQ(rs.columns.size(), types.size());
    for (std::size_t i = 0; i < types.size(); ++i)
        EXPECT_EQ(rs.columns[i].type, types[i]) << rs.columns[i].name;
    const auto& row = rs.rows.at(0);
    EXPECT_EQ(std::get<long long>(row[0]), -7);
    EXPECT_EQ(std::get<long long>(row[2]), 9007199254740993LL);
    EXPECT_EQ(std::get<long long>(row[3]), 1);
    EXPECT_DOUBLE_EQ(std::get<double>(row[4]), 12.35);
    EXPECT_EQ(std::get<std::string>(row[7]), "ab");
    EXPECT_EQ(std::get<std::string>(row[8]), "x y ");
    EXPECT_EQ(std::get<std::string>(row[9]), "");
    EXPECT_EQ(std::get<TDateTime>(row[10]), TDateTime::FromDate(2024, 2, 29));
    EXPECT_EQ(std::get<TDateTime>(row[11]), TDateTime::FromDateTime(2024, 1, 31, 23, 59, 58));
    EXPECT_TRUE(platform::IsNull(row[12]));
}

// Two threads insert through data modules of their own, and each key reported after a Post must
// belong to the row that thread wrote, not to one the other thread wrote in between.
TEST_P(ConnectionTest, InsertedKeysStayTheirOwnUnderConcurrentInserts) {
    constexpr int kRows = 40;
    auto worker = [&](const std::string& tag, std::vector<std::pair<long long, std::string>>& keys) {
        auto dm = NewDataModule();
        auto& ds = dm->TblTbWorker;
        for (int i = 0; i < kRows; ++i) {
            ASSERT_TRUE(OpenQuery(ds, "select * from TBADVIEZEN where dnkey = -1"));
            ds.Insert();
            const std::string code = tag + std::to_string(i);
            ds.FieldByName("DVCODEADVIESINSTANTIES").SetAsString(code);
            ds.Post();
            // A failed ASSERT leaves only this lambda, not the test; the count of keys after the
            // joins notices the rows that are then absent.
            ASSERT_TRUE(ds.LastInsertedKey().has_value());
            keys.emplace_back(*ds.LastInsertedKey(), code);
        }
    };
    std::vector<std::pair<long long, std::string>> a, b;
    std::thread first(worker, "A", std::ref(a));
    std::thread second(worker, "B", std::ref(b));
    first.join();
    second.join();
    ASSERT_EQ(a.size() + b.size(), 2u * kRows);
    std::set<long long> distinct;
    for (const auto* list : {&a, &b}) {
        for (const auto& [key, code] : *list) {
            distinct.insert(key);
            // The code ties a key to its writer: the key thread A got for "A7" must not lead to
            // "B7".
            EXPECT_EQ(QueryText("SELECT DVCODEADVIESINSTANTIES FROM TBADVIEZEN WHERE DNKEY = " +
                                std::to_string(key)),
                      code);
        }
    }
    EXPECT_EQ(distinct.size(), 2u * kRows);
}

TEST_P(ConnectionTest, ConcurrentMessageTransactionsQueueInsteadOfFailing) {
    auto worker = [&](int n) {
        auto dm = NewDataModule();
        for (int i = 0; i < 10; ++i) {
            TMessageTransaction tx(*dm);
            // The lock must come before MaxKey. If two transactions both read 7 as the highest
            // key, both would store 8 and the distinct count at the end would fall short.
            dm->LockCaseCodes("Z");
            const long long before = dm->MaxKey("TBOMGVERGUNNING");
            // DNKEYSOORTOMGVERG merely carries the number here, so that a repeated one shows up;
            // the case codes Z0 to Z3 do repeat, ten times each.
            dm->ExecuteSql("INSERT INTO TBOMGVERGUNNING (DVZAAKCODE, DNKEYSOORTOMGVERG) VALUES (:c, :n)",
                           {{"c", "Z" + std::to_string(n)}, {"n", before + 1}});
            tx.Commit();
        }
    };
    std::vector<std::thread> threads;
    for (int n = 0; n < 4; ++n) threads.emplace_back(worker, n);
    for (auto& t : threads) t.join();
    // Four threads of ten transactions make 40 rows; a transaction that failed instead of waiting
    // for its turn would leave fewer.
    EXPECT_EQ(QueryInt("SELECT count(*) FROM TBOMGVERGUNNING"), 40);
    // Under the lock each message saw every earlier one: no number was given twice.
    EXPECT_EQ(QueryInt("SELECT count(DISTINCT DNKEYSOORTOMGVERG) FROM TBOMGVERGUNNING"), 40);
}

// A host list is tried in order: a server that is down is passed over, and
// target_session_attrs reaches the client library (natively and through
// psqlODBC), so a session only lands on the kind of server asked for.
TEST_P(ConnectionTest, AHostListSkipsTheServersThatDoNotFit) {
    if (!OnPostgreSql()) GTEST_SKIP() << "host lists are PostgreSQL's";
    const TWebService reachable = Service();
    const std::string realPort = std::to_string(reachable.Port);
    struct Case {
        const char* attrs;
        bool connects;
    };
    for (const Case& c : {Case{"", true}, Case{"read-write", true}, Case{"standby", false}}) {
        SCOPED_TRACE(c.attrs);
        CaptureLog(3);
        TWebService service = reachable;
        service.Host = "127.0.0.1," + reachable.Host;
        service.Ports = {ClosedLoopbackPort(), reachable.Port};
        service.TargetSessionAttrs = c.attrs;
        TDataModule dm;
        EXPECT_EQ(dm.ConnectDatabase(service), c.connects) << LogText();
        if (!c.connects) continue;
        EXPECT_EQ(dm.MaxKey("TBADVIEZEN"), 0);
        if (!OnOdbc()) {
            EXPECT_EQ(dm.Connection.ServerAddress(), reachable.Host + ":" + realPort);
            EXPECT_NE(LogText().find("UConnectionAlgemeen - connectie met server " + reachable.Host + ":" +
                                     realPort),
                      std::string::npos)
                << LogText();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Db, ConnectionTest, FENK_DB_BACKENDS_WITH_ODBC, test::BackendName);

}  // namespace
}  // namespace fenk
