// Connection set-up without a server: vendors, parameter lists, connection
// texts and their quoting, and the statement-text helpers.
#include <gtest/gtest.h>

#include "data/ApplicationContext.h"
#include "data/ConnectionSetup.h"
#include "data/DataModule.h"
#include "database/DbDialect.h"
#include "database/DbStatementText.h"

namespace fenk {
namespace {

using platform::TDialect;
using platform::TTransport;

// The whole text must match apart from letter case. Nothing is trimmed, so " PGS" is Unknown, and
// so is "Oracle", although "ORA" is accepted.
TEST(DatabaseVendorTest, DriverTextsSelectTheKindIgnoringLetterCase) {
    const std::pair<const char*, DatabaseVendor> cases[] = {
        {"ora net", DatabaseVendor::OracleNet}, {"ORA", DatabaseVendor::OracleTns},
        {"ora tns", DatabaseVendor::OracleTns}, {"mss", DatabaseVendor::SqlServer},
        {"SQL", DatabaseVendor::SqlServer},     {"pgs", DatabaseVendor::PostgreSQL},
        {"sqlite", DatabaseVendor::SQLite},     {"Oracle", DatabaseVendor::Unknown},
        {"", DatabaseVendor::Unknown},          {" PGS", DatabaseVendor::Unknown},
    };
    for (const auto& [driver, vendor] : cases) EXPECT_EQ(VendorFromDriver(driver), vendor) << driver;
}

// The password holds a semicolon, a closing brace, a space, a quote and a backslash, so each
// connection syntax has something to escape. UserAsWritten and User differ so that a test shows
// which of them ended up in the result.
TWebService Entry(const char* driver) {
    TWebService s;
    s.Driver = driver;
    s.Host = "dbhost";
    s.Port = 5432;
    s.Database = "permits";
    s.UserAsWritten = "AB12CD";
    s.User = "vergunning";
    s.Password = "p;w}d 'x\\";
    return s;
}

TEST(ConnectionParamsTest, DataBaseValueIsComposedPerVendor) {
    TWebService s = Entry("MSS");
    EXPECT_EQ(ComposeDataBaseValue(DatabaseVendor::SqlServer, s), "dbhost/permits");
    // An instance name follows the host after a backslash. The port of 5432 set by Entry appears
    // in neither SQL Server value.
    s.Instance = "SQLEXPRESS";
    EXPECT_EQ(ComposeDataBaseValue(DatabaseVendor::SqlServer, s), "dbhost\\SQLEXPRESS/permits");
    s.Port = 1521;
    s.Database = "ORCL";
    // Oracle over the network joins host, port and database with colons. The TNS form below uses
    // the database name alone and ignores host, port and instance.
    EXPECT_EQ(ComposeDataBaseValue(DatabaseVendor::OracleNet, s), "dbhost:1521:ORCL");
    EXPECT_EQ(ComposeDataBaseValue(DatabaseVendor::OracleTns, s), "ORCL");
    EXPECT_EQ(ComposeDataBaseValue(DatabaseVendor::PostgreSQL, Entry("PGS")), "dbhost:5432/permits");
}

// The PostgreSQL list starts from the design-time parameters and fills in values there. For Oracle
// and SQL Server that list is dropped, so settings such as RoleName disappear.
TEST(ConnectionParamsTest, PostgreSqlKeepsTheDesignTimeListOthersReplaceIt) {
    const TConnectionParams pg =
        ConnectionParamsFor(DatabaseVendor::PostgreSQL, Entry("PGS"), DesignTimeParams());
    EXPECT_EQ(pg.Value("RoleName"), "Normal");
    EXPECT_EQ(pg.Value("UseQuoteChar"), "False");
    EXPECT_EQ(pg.Value("DataBase"), "dbhost:5432/permits");
    EXPECT_EQ(pg.Value("User_Name"), "AB12CD");
    // An equal count shows that DataBase and User_Name were set on lines already present, not
    // appended as second lines with the same key.
    EXPECT_EQ(pg.lines.size(), DesignTimeParams().lines.size());

    const TConnectionParams ora =
        ConnectionParamsFor(DatabaseVendor::OracleTns, Entry("Ora"), DesignTimeParams());
    // Whole lines are compared, so their order counts too. DataBase is only "permits" because this
    // is the TNS form, and the password is written without any quoting.
    const std::vector<std::string> expected = {"DatabaseVendor=Oracle", "DriverName=Oracle (Core Lab)",
                                               "BlobSize=-1",           "Oracle TransIsolation=ReadCommited",
                                               "LongStrings=TRUE",      "EnableBCD=FALSE",
                                               "RowsetSize=350",        "DataBase=permits",
                                               "User_Name=AB12CD",      "Password=p;w}d 'x\\"};
    EXPECT_EQ(ora.lines, expected);
    // Value returns an empty text for a key that is not in the list, which is how the missing
    // RoleName shows.
    EXPECT_EQ(
        ConnectionParamsFor(DatabaseVendor::SqlServer, Entry("sql"), DesignTimeParams()).Value("RoleName"),
        "");

    // An unrecognised driver still gets the user and password, nothing else changes.
    const TConnectionParams unknown =
        ConnectionParamsFor(DatabaseVendor::Unknown, Entry("x"), DesignTimeParams());
    EXPECT_EQ(unknown.Value("DataBase"), "");
    EXPECT_EQ(unknown.Value("User_Name"), "AB12CD");
}

// The user in a connection text is the third argument, not a field of the entry. Each syntax
// escapes differently, so the same password takes two forms: backslashes for the native PostgreSQL
// text, doubled closing braces for ODBC.
TEST(ConnectionSettingsTest, ConnectionTextsQuoteEveryValueInTheirOwnSyntax) {
    const TWebService pg = Entry("PGS");
    const auto native = BuildConnectionSettings(DatabaseVendor::PostgreSQL, pg, "us'er");
    EXPECT_EQ(native.transport, TTransport::PostgreSQL);
    EXPECT_EQ(native.connectString,
              "host='dbhost' port='5432' dbname='permits' user='us\\'er' password='p;w}d \\'x\\\\' "
              "client_encoding='UTF8' connect_timeout='15'");

    TWebService mss = Entry("MSS");
    mss.Instance = "SQLEXPRESS";
    const auto sqlServer = BuildConnectionSettings(DatabaseVendor::SqlServer, mss, "vergunning");
    EXPECT_EQ(sqlServer.transport, TTransport::Odbc);
    EXPECT_EQ(sqlServer.dialect, TDialect::SqlServer);
    // Braces make the semicolon in the password plain text. Only the closing brace is doubled, so
    // p;w}d becomes p;w}}d, while the quote and the backslash stay as they are.
    EXPECT_EQ(sqlServer.connectString,
              "DRIVER={ODBC Driver 18 for SQL Server};SERVER={dbhost\\SQLEXPRESS};DATABASE={permits};"
              "UID={vergunning};PWD={p;w}}d 'x\\};");

    TWebService ora = Entry("Ora NET");
    ora.Port = 1521;
    ora.Database = "ORCL";
    ora.OdbcDriver = "Oracle in instantclient";
    // DBQ takes host:port/database with a slash, unlike the colon before the database in the
    // DataBase parameter. OdbcDriver replaces the driver name that the TNS case below gets when
    // none is set.
    EXPECT_EQ(BuildConnectionSettings(DatabaseVendor::OracleNet, ora, "u").connectString,
              "DRIVER={Oracle in instantclient};DBQ={dbhost:1521/ORCL};UID={u};PWD={p;w}}d 'x\\};");
    const auto tns = BuildConnectionSettings(DatabaseVendor::OracleTns, Entry("Ora"), "u");
    EXPECT_EQ(tns.dialect, TDialect::Oracle);
    EXPECT_EQ(tns.connectString, "DRIVER={Oracle 19 ODBC driver};DBQ={permits};UID={u};PWD={p;w}}d 'x\\};");

    // Naming an ODBC driver moves PostgreSQL from the native transport to ODBC. The dialect stays
    // PostgreSQL, so statements are still written for that server.
    TWebService viaOdbc = Entry("PGS");
    viaOdbc.OdbcDriver = "PostgreSQL Unicode";
    const auto odbc = BuildConnectionSettings(DatabaseVendor::PostgreSQL, viaOdbc, "u");
    EXPECT_EQ(odbc.transport, TTransport::Odbc);
    EXPECT_EQ(odbc.dialect, TDialect::PostgreSQL);
    EXPECT_NE(odbc.connectString.find(";PWD={p;w}}d 'x\\};"), std::string::npos);
    EXPECT_NE(odbc.connectString.find("UseServerSidePrepare=0"), std::string::npos);
    // On this route a user name with a semicolon is refused, whereas a password with one is
    // accepted and put in braces.
    EXPECT_THROW(BuildConnectionSettings(DatabaseVendor::PostgreSQL, viaOdbc, "a;b"),
                 platform::EDatabaseError);
}

// Each driver has its own way to list servers: PostgreSQL takes comma lists, Oracle an address
// list and SQL Server a failover partner. Hosts and ports must pair up, or building the text fails
// before any connection is tried.
TEST(ConnectionSettingsTest, SeveralServersReachTheDriverInItsOwnSyntax) {
    TWebService pg = Entry("PGS");
    // The blank after the comma is dropped, and the single port serves both hosts. With several
    // hosts and no TargetSessionAttrs, read-write is asked for; the single-host text in the
    // previous test has no such setting.
    pg.Host = "db1, db2";
    pg.Password = "";
    EXPECT_EQ(BuildConnectionSettings(DatabaseVendor::PostgreSQL, pg, "u").connectString,
              "host='db1,db2' port='5432' dbname='permits' user='u' password='' client_encoding='UTF8' "
              "connect_timeout='15' target_session_attrs='read-write'");
    EXPECT_EQ(ComposeDataBaseValue(DatabaseVendor::PostgreSQL, pg), "db1,db2:5432/permits");
    // Ports takes precedence over the single Port, and its values pair with the hosts by position:
    // db1 with 5432, db2 with 5433.
    pg.Ports = {5432, 5433};
    pg.TargetSessionAttrs = "primary";
    EXPECT_NE(BuildConnectionSettings(DatabaseVendor::PostgreSQL, pg, "u")
                  .connectString.find("host='db1,db2' port='5432,5433' "),
              std::string::npos);
    EXPECT_NE(BuildConnectionSettings(DatabaseVendor::PostgreSQL, pg, "u")
                  .connectString.find(" target_session_attrs='primary'"),
              std::string::npos);
    // Through ODBC the host list stands in SERVER without braces, while the port list and the
    // session setting travel together inside pqopt.
    pg.OdbcDriver = "PostgreSQL Unicode";
    const std::string odbc = BuildConnectionSettings(DatabaseVendor::PostgreSQL, pg, "u").connectString;
    EXPECT_NE(odbc.find(";SERVER=db1,db2;DATABASE="), std::string::npos) << odbc;
    EXPECT_NE(odbc.find(";pqopt={port=5432,5433 target_session_attrs=primary};"), std::string::npos) << odbc;
    // A list that does not fit is a connection error naming the entry, never a guess.
    pg.Ports = {5432, 5433, 5434};
    // The section name is set only so that the error text can name the entry.
    pg.Section = "OLO";
    // Caught by hand instead of with EXPECT_THROW because the exact message is checked. Without
    // the ADD_FAILURE, a call that throws nothing would let the test pass.
    try {
        BuildConnectionSettings(DatabaseVendor::PostgreSQL, pg, "u");
        ADD_FAILURE() << "three ports for two hosts were accepted";
    } catch (const platform::EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "connect: [OLO] Port lists 3 ports for 2 hosts (one port for all, or one per host)");
    }

    // Two hosts turn the short host:port/database form into a full descriptor. Addresses keep the
    // order of the list, with failover on and load balancing off, so ora1 is tried before ora2.
    TWebService ora = Entry("Ora NET");
    ora.Host = "ora1,ora2";
    ora.Ports = {1521, 1522};
    ora.Database = "ORCL";
    EXPECT_EQ(BuildConnectionSettings(DatabaseVendor::OracleNet, ora, "u").connectString,
              "DRIVER={Oracle 19 ODBC driver};DBQ={(DESCRIPTION=(ADDRESS_LIST=(FAILOVER=on)(LOAD_BALANCE=off)"
              "(ADDRESS=(PROTOCOL=TCP)(HOST=ora1)(PORT=1521))(ADDRESS=(PROTOCOL=TCP)(HOST=ora2)(PORT=1522)))"
              "(CONNECT_DATA=(SERVICE_NAME=ORCL)))};UID={u};PWD={p;w}}d 'x\\};");
    // Parentheses structure the descriptor, so a host that contains them would add parts of its
    // own and is refused. Ports is emptied so that a mismatch in number cannot be the reason for
    // the exception.
    ora.Host = "ora1,ora2)(HOST=evil";
    ora.Ports = {};
    EXPECT_THROW(BuildConnectionSettings(DatabaseVendor::OracleNet, ora, "u"), platform::EDatabaseError);

    // Both failover settings are optional and go between DATABASE and UID. The partner name is put
    // in braces like the other values, its backslash unchanged.
    TWebService mss = Entry("MSS");
    mss.FailoverPartner = "sql2\\mirror";
    mss.MultiSubnetFailover = true;
    EXPECT_EQ(BuildConnectionSettings(DatabaseVendor::SqlServer, mss, "u").connectString,
              "DRIVER={ODBC Driver 18 for SQL Server};SERVER={dbhost};DATABASE={permits};"
              "Failover_Partner={sql2\\mirror};MultiSubnetFailover=Yes;UID={u};PWD={p;w}}d 'x\\};");
}

TEST(ConnectionSettingsTest, SqliteRelativePathsAreTakenFromTheHomeDirectory) {
    // The program directory is shared by the whole process, so the last line of this test clears
    // it again; otherwise later tests would resolve relative paths against it.
    SetProgramDir("/srv/fenk/");
    TWebService s = Entry("SQLite");
    s.Database = "data/case.db";
    EXPECT_EQ(SqlitePath(s.Database), "/srv/fenk/data/case.db");
    // Only the path and a timeout appear. The user and password that Entry filled in are not used
    // for SQLite.
    EXPECT_EQ(BuildConnectionSettings(DatabaseVendor::SQLite, s, "").connectString,
              "db=\"/srv/fenk/data/case.db\" timeout=30");
    EXPECT_EQ(SqlitePath("/abs/case.db"), "/abs/case.db");
    SetProgramDir("");
}

// Where the dialect allows it, one statement both inserts the row and returns its DNKEY, so no
// second query has to find the new row. The position differs: RETURNING comes last, OUTPUT comes
// before VALUES.
TEST(DialectTest, InsertReadsTheKeyBackFromTheInsertItself) {
    using platform::InsertStatement;
    EXPECT_EQ(InsertStatement(TDialect::PostgreSQL, "TBADVIEZEN", {"DVA", "DDB"}).text,
              "INSERT INTO TBADVIEZEN (DVA, DDB) VALUES (:c1, :c2) RETURNING DNKEY");
    // Without columns there is no column or value list to write, so the statement falls back to
    // DEFAULT VALUES.
    EXPECT_EQ(InsertStatement(TDialect::SQLite, "T", {}).text,
              "INSERT INTO T DEFAULT VALUES RETURNING DNKEY");
    EXPECT_EQ(InsertStatement(TDialect::SqlServer, "T", {"A"}).text,
              "INSERT INTO T (A) OUTPUT INSERTED.DNKEY VALUES (:c1)");
    const auto oracle = InsertStatement(TDialect::Oracle, "T", {"A"});
    // Oracle's insert returns no row with the key. Callers must check keyInResult before they read
    // one, and get the key another way when it is false.
    EXPECT_FALSE(oracle.keyInResult);
    EXPECT_EQ(oracle.text, "INSERT INTO T (A) VALUES (:c1)");
    // One case-code lock for all masks: no statement names a mask. SQL Server
    // raises a refused applock, which sp_getapplock itself only returns.
    EXPECT_EQ(platform::CaseCodeLockSql(TDialect::PostgreSQL), "SELECT pg_advisory_xact_lock(7201, 0)");
    const std::string applock = platform::CaseCodeLockSql(TDialect::SqlServer);
    EXPECT_NE(applock.find("sp_getapplock @Resource = 'fenk-case-codes'"), std::string::npos);
    EXPECT_NE(applock.find("IF @granted < 0 RAISERROR"), std::string::npos);
    // A colon could be taken for the start of a parameter marker, so the Oracle text must have
    // none.
    EXPECT_EQ(platform::CaseCodeLockSql(TDialect::Oracle).find(':'), std::string::npos);
    // An empty text means this dialect has no statement to run, here for the lock and below for
    // releasing a savepoint, which Oracle does not have.
    EXPECT_EQ(platform::CaseCodeLockSql(TDialect::SQLite), "");
    EXPECT_EQ(platform::SavepointSql(TDialect::SqlServer, "sp1"), "SAVE TRANSACTION sp1");
    EXPECT_EQ(platform::ReleaseSavepointSql(TDialect::Oracle, "sp1"), "");
}

TEST(StatementTextTest, EveryMarkerIsBoundOnItsOwnAndQuotedTextIsLeftAlone) {
    using platform::RewriteParamMarkers;
    using platform::TMarkerStyle;
    // Four markers become p1 to p4 in order of appearance. The quoted :x and :y, the cast c::text
    // and the comment's :nope are passed over, and the line break ends the comment, so :d2 counts
    // again.
    const auto named = RewriteParamMarkers(
        "select ':x', \":y\" from t where a = :Naam or b = :naam and c::text = :c -- :nope\n and d = :d2",
        TMarkerStyle::Named);
    EXPECT_EQ(named.text,
              "select ':x', \":y\" from t where a = :p1 or b = :p2 and c::text = :p3 -- :nope\n and d = :p4");
    // There is one name per marker, in lower case and in marker order, so a value used twice is
    // bound twice.
    EXPECT_EQ(named.names, (std::vector<std::string>{"naam", "naam", "c", "d2"}));
    EXPECT_FALSE(named.distinctNames);  // :Naam and :naam are one parameter
    // The doubled quote does not end the literal, so :b is still quoted text and only :a becomes a
    // question mark.
    const auto positional = RewriteParamMarkers("x = :a and y = 'it''s :b'", TMarkerStyle::Positional);
    EXPECT_EQ(positional.text, "x = ? and y = 'it''s :b'");
    EXPECT_TRUE(positional.distinctNames);
}

TEST(StatementTextTest, TableAndServerMessageForErrorTexts) {
    EXPECT_EQ(platform::StatementTable("select * from TbOmgVergunning where x = 1"), "TbOmgVergunning");
    EXPECT_EQ(platform::StatementTable("INSERT INTO tbadviezen (a) values (1)"), "tbadviezen");
    // The word "from" inside a literal does not introduce a table, so there is no name to report.
    EXPECT_EQ(platform::StatementTable("select 'from x' as a"), "");
    // Only the first line is kept, which leaves out the DETAIL line with its key value. The next
    // check shows that an overlong line is cut as well.
    EXPECT_EQ(
        platform::ServerMessageLine("ERROR:  duplicate key value\nDETAIL:  Key (dnkey)=(5) already exists."),
        "ERROR:  duplicate key value");
    EXPECT_EQ(platform::ServerMessageLine(std::string(400, 'x')).size(), 303u);
}

TEST(StatementTextTest, TextsTravelAsUtf16AndBackUnchanged) {
    // The musical symbol lies beyond U+FFFF and takes two UTF-16 units, so the round trip also
    // covers surrogate pairs.
    const std::string text = "Ééñ € 𝄞 's-Gravenhage";
    EXPECT_EQ(platform::Utf16ToUtf8(platform::Utf8ToUtf16(text)), text);
    EXPECT_TRUE(platform::IsValidUtf8(text));
    // A lead byte without the byte that should follow it.
    EXPECT_FALSE(platform::IsValidUtf8("\xC3"));
    EXPECT_FALSE(platform::IsValidUtf8("\xED\xA0\x80"));  // a surrogate
    // The length is passed explicitly because a string built from the literal alone would end at
    // the NUL and hold just "a".
    EXPECT_EQ(platform::UnstorableTextReason(std::string("a\0b", 3)), "the text contains a NUL character");
}

// The rule finds the first "from" in any letter case, skips the blanks after it and puts the next
// word in lower case. Each carriage return and line feed becomes one space, so a CR LF pair leaves
// two. In the DVFROMAGE case the match is used up inside the column name: AGE becomes age and the
// real table TBY stays in capitals.
TEST(PostgreSqlRuleTest, TheTableAfterTheFirstFromIsWrittenInLowerCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"SELECT * FROM TBOMGVERGUNNING WHERE DNKEY = 5", "SELECT * FROM tbomgvergunning WHERE DNKEY = 5"},
        {"select a\r\nFrom   TbX\nwhere b", "select a  From   tbx where b"},
        {"select DVFROMAGE, X from TBY", "select DVFROMage, X from TBY"},  // "from" inside a word counts
        {"select F, FROX, fRoM\rTbZ\r\n", "select F, FROX, fRoM tbz  "},   // a partial "from" is passed over
        {"select 1", "select 1"},
        {"", ""},
        {"select max(DnKey) Sleutel from TBADVIEZEN", "select max(DnKey) Sleutel from tbadviezen"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ApplyPostgreSqlRule(in), out) << in;
}

TEST(VersionNumberTest, DotsBecomeZeroDigits) {
    // Every "." becomes "0": 3.0.10 reads 300010 and 3.10.1 reads 301001.
    const std::pair<const char*, long long> cases[] = {
        {"3.0.4", 30004},    {"3.0.10", 300010}, {"3.1.0", 30100}, {"3.10.1", 301001},
        {"4.0.0", 40000},    {"3.1", 301},       {"", 0},          {"3.0.x", 0},
        {"3.0.4.3", 3000403}};
    // The digits are read as one number: "3.0.4" turns into "30004". An empty text, or one with a
    // letter such as "3.0.x", gives 0.
    for (const auto& [text, number] : cases) EXPECT_EQ(TDataModule::VersionNumber(text), number) << text;
    // Results compare as plain numbers, not part by part: 301001 is above 40000, and 301 is below
    // 30004. Code that compares versions has to reckon with this order.
    EXPECT_GT(TDataModule::VersionNumber("3.10.1"), TDataModule::VersionNumber("4.0.0"));
    EXPECT_LT(TDataModule::VersionNumber("3.1"), TDataModule::VersionNumber("3.0.4"));
}

// Types 1 to 14 have a letter; 0 and 15 lie just outside that range and give a blank. Having a
// letter does not imply having a key column, so callers must allow for an empty column name.
TEST(ToepOpTest, ModuleLettersAndKeyColumns) {
    EXPECT_EQ(TApplicationContext::ModuleLetter(0), " ");
    EXPECT_EQ(TApplicationContext::ModuleKeyColumn(0, 0), "");
    EXPECT_EQ(TApplicationContext::ModuleLetter(14), "W");
    EXPECT_EQ(TApplicationContext::ModuleKeyColumn(14, 0), "DnKeyOmgVergunningen");
    // For type 7 the second argument picks the column: 0 and 1 give the same one, 2 gives another.
    EXPECT_EQ(TApplicationContext::ModuleKeyColumn(7, 0), "DnKeyMilInrichtingen");
    EXPECT_EQ(TApplicationContext::ModuleKeyColumn(7, 1), "DnKeyMilInrichtingen");
    EXPECT_EQ(TApplicationContext::ModuleKeyColumn(7, 2), "DnKeyMilVergunningen");
    EXPECT_EQ(TApplicationContext::ModuleKeyColumn(13, 0), "DnKeyMilInrichtingen");
    // The leading blank shifts the letters so that the type is the index: letters[1] is B and
    // letters[14] is W.
    const char* letters = " BOHCSIEMALPKFW";
    for (int type = 1; type <= 14; ++type)
        EXPECT_EQ(TApplicationContext::ModuleLetter(type), std::string(1, letters[type]));
    // These types have a letter but no key column.
    for (int type = 8; type <= 12; ++type)
        EXPECT_EQ(TApplicationContext::ModuleKeyColumn(type, 0), "") << type;
    EXPECT_EQ(TApplicationContext::ModuleLetter(15), " ");
    EXPECT_EQ(&TApplicationContext::Instance(), &TApplicationContext::Instance());
}

}  // namespace
}  // namespace fenk

namespace fenk::platform {

// A width is reported only for a character type with a positive number in parentheses.
// NUMERIC(10,2) has numbers but is no text type, and MAX and 0 set no usable limit, so these give
// nullopt.
TEST(DeclaredTextWidthTest, WidthOfTextTypesOnly) {
    const struct {
        const char* type;
        std::optional<std::size_t> width;
    } cases[] = {
        {"VARCHAR(100)", 100},           {"varchar( 20 )", 20},
        {"CHARACTER VARYING(255)", 255}, {"CHAR(1)", 1},
        {"NVARCHAR2(50)", 50},           {"TEXT", std::nullopt},
        {"NUMERIC(10,2)", std::nullopt}, {"VARCHAR(MAX)", std::nullopt},
        {"INTEGER", std::nullopt},       {"", std::nullopt},
        {"VARCHAR(0)", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DeclaredTextWidth(c.type), c.width) << c.type;
}

}  // namespace fenk::platform
