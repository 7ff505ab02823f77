/*
 * Turns one configured service entry into an open database connection. OpenDatabase derives the
 * vendor from the driver name, fills a name=value parameter list, builds the connect string for
 * that vendor and tries to open, first with the user name as written and then with its decoded
 * form. The parameter list and the connect string are made separately from the same entry, so a
 * change to how a host, port or database is written may be needed in both. Problems found while
 * building surface as EDatabaseError, which TryOpen logs with the credentials masked and turns
 * into false.
 */
#include "data/ConnectionSetup.h"

#include <filesystem>

#include "infrastructure/DatabaseServers.h"
#include "infrastructure/ServiceLog.h"
#include "infrastructure/TextHelpers.h"

namespace fenk {

namespace {

constexpr const char* kSource = "UConnectionAlgemeen";

// libpq key='value': backslash and quote escaped.
std::string PqValue(std::string_view value) {
    std::string out = "'";
    for (char c : value) {
        // Inside the quotes libpq reads a backslash as an escape, so it's becomes 'it\'s' and a\b
        // becomes 'a\\b'. Without this a quote in a password would end the value early.
        if (c == '\\' || c == '\'') out.push_back('\\');
        out.push_back(c);
    }
    return out + "'";
}

// ODBC {value}: a closing brace doubled.
std::string OdbcValue(std::string_view value) {
    std::string out = "{";
    for (char c : value) {
        out.push_back(c);
        // The driver reads }} as one literal brace: a}b is written {a}}b}. A semicolon needs no
        // escape within the braces.
        if (c == '}') out.push_back('}');
    }
    return out + "}";
}

// psqlODBC takes braces only around the password: the other values go
// as written and must not contain what would end or open a value.
std::string PlainOdbcValue(std::string_view value, const char* what) {
    // The message names the field and not its value, so the rejected text does not reach the log
    // this way.
    if (value.find_first_of(";{}") != std::string_view::npos) {
        throw platform::EDatabaseError(platform::EDatabaseError::Kind::Connection,
                                       std::string("connect: the ") + what + " contains ';', '{' or '}'");
    }
    return std::string(value);
}

// Gives "a,b" for a and b, the list form in which libpq takes several hosts or ports.
std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ",") + part;
    return text;
}

// The entry's servers; a Host and Port that do not fit together cannot be
// connected (FENK.INI reading leaves such an entry out before it gets here).
std::vector<TDatabaseServer> ServersOrThrow(const TWebService& service) {
    TServerList list = DatabaseServersOf(service);
    if (!list.error.empty())
        throw platform::EDatabaseError(platform::EDatabaseError::Kind::Connection,
                                       "connect: [" + service.Section + "] " + list.error);
    // The servers are a member of a local, which a plain return would copy; hence the explicit
    // move.
    return std::move(list.servers);
}

// Keeps the order of the entry's servers, because libpq pairs the hosts with a port list by
// position.
std::string HostsText(const std::vector<TDatabaseServer>& servers) {
    std::vector<std::string> hosts;
    for (const TDatabaseServer& server : servers) hosts.push_back(server.host);
    return Joined(hosts);
}

// One port when every server has the same, else one per server.
std::string PortsText(const TWebService& service) {
    // Ports is filled only when the entry has a port per server. Ports 5432 and 5433 give
    // "5432,5433"; an empty list falls back to the single Port, which libpq applies to each host.
    if (service.Ports.empty()) return std::to_string(service.Port);
    std::vector<std::string> ports;
    for (int port : service.Ports) ports.push_back(std::to_string(port));
    return Joined(ports);
}

// Oracle over the network: one server as host:port/service; several as a
// descriptor whose address list the client tries in order at connect time.
std::string OracleNetTarget(const TWebService& service) {
    const std::vector<TDatabaseServer> servers = ServersOrThrow(service);
    // Host db1 with port 1521 and database ORCL gives "db1:1521/ORCL".
    if (servers.size() == 1)
        return servers[0].host + ":" + std::to_string(servers[0].port) + "/" + service.Database;
    std::string addresses;
    for (const TDatabaseServer& server : servers) {
        // Parentheses and the equals sign structure the descriptor, so a host containing one would
        // change its meaning. The service name is checked below for the same reason.
        if (server.host.find_first_of("()=") != std::string::npos) {
            throw platform::EDatabaseError(platform::EDatabaseError::Kind::Connection,
                                           "connect: the host " + server.host + " contains '(', ')' or '='");
        }
        addresses +=
            "(ADDRESS=(PROTOCOL=TCP)(HOST=" + server.host + ")(PORT=" + std::to_string(server.port) + "))";
    }
    if (service.Database.find_first_of("()=") != std::string::npos) {
        throw platform::EDatabaseError(platform::EDatabaseError::Kind::Connection,
                                       "connect: the service name contains '(', ')' or '='");
    }
    return "(DESCRIPTION=(ADDRESS_LIST=(FAILOVER=on)(LOAD_BALANCE=off)" + addresses +
           ")(CONNECT_DATA=(SERVICE_NAME=" + service.Database + ")))";
}

// Gives the driver name for an entry that sets none; it has to match a driver registered with the
// ODBC driver manager.
std::string DefaultOdbcDriver(DatabaseVendor vendor) {
    switch (vendor) {
        case DatabaseVendor::SqlServer:
            return "ODBC Driver 18 for SQL Server";
        case DatabaseVendor::OracleTns:
        case DatabaseVendor::OracleNet:
            return "Oracle 19 ODBC driver";
        default:
            return "PostgreSQL Unicode";
    }
}

// Shared by SQL Server and Oracle, whose drivers take the user name in braces too. PostgreSQL
// writes its own pair, with the user name plain.
std::string OdbcCredentials(const std::string& user, const std::string& password) {
    return "UID=" + OdbcValue(user) + ";PWD=" + OdbcValue(password) + ";";
}

// A text with the credentials of the entry replaced, fit for the log.
std::string WithoutCredentials(std::string text, const TWebService& service) {
    // Stands in for a missing decoded user name, so the list below can hold a valid pointer in
    // each place.
    const std::string noUser;
    for (const std::string* secret :
         {&service.Password, service.User ? &*service.User : &noUser, &service.UserAsWritten}) {
        // An empty text is found at every position, so without this check the loop would insert
        // stars forever.
        if (secret->size() < 2) continue;
        // The search goes on behind the three stars just written; otherwise a secret such as "**"
        // would be found again in its own replacement.
        for (size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at + 3)) {
            text.replace(at, secret->size(), "***");
        }
    }
    return text;
}

// The entries that replace the component's parameter list, in order; the
// driver itself is chosen by BuildConnectionSettings (the SOCI backend).
std::vector<std::string> VendorParams(DatabaseVendor vendor) {
    // These lines hold no database, user or password; ConnectionParamsFor adds those afterwards.
    // The empty result for the last two cases is not used there, as it keeps the caller's lines
    // for them.
    switch (vendor) {
        case DatabaseVendor::OracleTns:
            return {"DatabaseVendor=Oracle", "DriverName=Oracle (Core Lab)",
                    "BlobSize=-1",           "Oracle TransIsolation=ReadCommited",
                    "LongStrings=TRUE",      "EnableBCD=FALSE",
                    "RowsetSize=350"};
        case DatabaseVendor::OracleNet:
            return {"DriverName=Oracle NET (Core Lab)", "BlobSize=-1", "Oracle TransIsolation=ReadCommited",
                    "LongStrings=TRUE", "EnableBCD=FALSE"};
        case DatabaseVendor::SqlServer:
            return {"DriverName=SQLServer", "BlobSize=-1", "Oracle TransIsolation=ReadCommited",
                    "LongStrings=TRUE", "EnableBCD=FALSE"};
        case DatabaseVendor::SQLite:
            return {"DriverName=SQLite"};
        case DatabaseVendor::PostgreSQL:  // keeps the design-time list
        case DatabaseVendor::Unknown:
            break;
    }
    return {};
}

}  // namespace

// The first line with the name wins, and the value is everything after the first equals sign, so
// "Password=a=b" gives "a=b". A missing name and an empty value both give an empty string.
std::string TConnectionParams::Value(std::string_view name) const {
    for (const std::string& line : lines) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && SameText(std::string_view(line).substr(0, eq), name))
            return line.substr(eq + 1);
    }
    return {};
}

// Overwrites the first line with this name in place, keeping its position and the spelling of the
// name already there; a name not found is appended. Lines without an equals sign are passed over.
void TConnectionParams::Set(std::string_view name, std::string_view value) {
    for (std::string& line : lines) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && SameText(std::string_view(line).substr(0, eq), name)) {
            line = std::string(line.substr(0, eq)) + "=" + std::string(value);
            return;
        }
    }
    lines.push_back(std::string(name) + "=" + std::string(value));
}

// The list OpenDatabase starts from when the caller brings none. The empty DataBase, User_Name and
// Password lines are places that Set fills later. For Oracle, SQL Server and SQLite the whole list
// is replaced by the vendor's own.
TConnectionParams DesignTimeParams() {
    return {{"BlobSize=-1", "DataBase=", "DriverName=Oracle Net (Core Lab)",
             "ErrorResourceFile=", "LocaleCode=0000", "Password=", "Oracle TransIsolation=ReadCommited",
             "RoleName=Normal", "User_Name=", "LongStrings=True", "EnableBCD=False",
             "InternalName=", "UseQuoteChar=False", "FetchAll=False", "CharLength=0", "Charset="}};
}

// Builds the DataBase entry of the parameter list, not what the driver connects with. Examples:
// "db1:1521:ORCL" for OracleNet, "srv\INST/sales" for SQL Server with an instance, and
// "a,b:5432/sales" for PostgreSQL with two hosts on one port.
std::string ComposeDataBaseValue(DatabaseVendor vendor, const TWebService& service) {
    switch (vendor) {
        case DatabaseVendor::OracleTns:
        case DatabaseVendor::SQLite:
            return service.Database;
        case DatabaseVendor::OracleNet:
            return service.Host + ":" + std::to_string(service.Port) + ":" + service.Database;
        case DatabaseVendor::SqlServer:
            return service.Host + (service.Instance.empty() ? "" : "\\" + service.Instance) + "/" +
                   service.Database;
        case DatabaseVendor::PostgreSQL:
            return Joined(SplitHostList(service.Host)) + ":" + PortsText(service) + "/" + service.Database;
        case DatabaseVendor::Unknown:
            break;
    }
    return {};
}

// Works on its own copy of params and returns it. For an unknown vendor only the user name and
// password are set; the rest stays as passed in.
TConnectionParams ConnectionParamsFor(DatabaseVendor vendor, const TWebService& service,
                                      TConnectionParams params) {
    if (vendor != DatabaseVendor::Unknown) {
        // Must come before the Set calls, since assigning the vendor's lines discards what was set
        // earlier.
        if (vendor != DatabaseVendor::PostgreSQL) params.lines = VendorParams(vendor);
        params.Set("DataBase", ComposeDataBaseValue(vendor, service));
    }
    params.Set("User_Name", service.UserAsWritten);
    params.Set("Password", service.Password);
    return params;
}

// A relative name is appended to the program directory, so the result does not depend on the
// working directory. Absolute paths, ":memory:" and an empty name pass through unchanged.
std::string SqlitePath(const std::string& database) {
    if (database.empty() || database.front() == '/' || database == ":memory:") return database;
    return ProgramDir() + database;
}

// Only composes settings and opens nothing. It throws EDatabaseError when the host and port lists
// do not fit or a value cannot be written in the vendor's syntax, so call it where that is caught,
// as TryOpen does. userName is separate from the entry because OpenDatabase may try two forms of
// it.
platform::TConnectionSettings BuildConnectionSettings(DatabaseVendor vendor, const TWebService& service,
                                                      const std::string& userName) {
    using platform::TDialect;
    using platform::TTransport;
    platform::TConnectionSettings s;
    const std::string odbcDriver =
        service.OdbcDriver.empty() ? DefaultOdbcDriver(vendor) : service.OdbcDriver;
    switch (vendor) {
        case DatabaseVendor::PostgreSQL: {
            // Done first for both transports, so that a mismatch of hosts and ports is reported
            // before any string is built.
            const std::string hosts = HostsText(ServersOrThrow(service));
            const std::string attrs = EffectiveTargetSessionAttrs(service);
            s.dialect = TDialect::PostgreSQL;
            // An entry that names an ODBC driver goes through ODBC; without one the connection
            // uses libpq directly.
            if (service.OdbcDriver.empty()) {
                s.transport = TTransport::PostgreSQL;
                s.connectString = "host=" + PqValue(hosts) + " port=" + PqValue(PortsText(service)) +
                                  " dbname=" + PqValue(service.Database) + " user=" + PqValue(userName) +
                                  " password=" + PqValue(service.Password) +
                                  " client_encoding='UTF8' connect_timeout='15'" +
                                  (attrs.empty() ? "" : " target_session_attrs=" + PqValue(attrs));
            } else {
                // psqlODBC hands SERVER to libpq as it is (a list included)
                // and pqopt's options besides; its PORT takes one number,
                // so a port list travels in pqopt.
                std::string pqopt;
                if (!service.Ports.empty()) pqopt = "port=" + PortsText(service);
                // The options are separated by a space: ports 5432 and 5433 with read-write give
                // "port=5432,5433 target_session_attrs=read-write". With neither set, pqopt stays
                // empty and is left out of the connect string.
                if (!attrs.empty()) pqopt += (pqopt.empty() ? "" : " ") + ("target_session_attrs=" + attrs);
                s.transport = TTransport::Odbc;
                // PORT is written only when there is no port list, so the port is given either
                // here or in pqopt, not in both.
                s.connectString =
                    "DRIVER=" + OdbcValue(odbcDriver) + ";SERVER=" + PlainOdbcValue(hosts, "host") +
                    (service.Ports.empty() ? ";PORT=" + PortsText(service) : std::string()) +
                    ";DATABASE=" + PlainOdbcValue(service.Database, "database name") +
                    ";UID=" + PlainOdbcValue(userName, "user name") + ";PWD=" + OdbcValue(service.Password) +
                    ";" + "MaxVarcharSize=10485760;MaxLongVarcharSize=10485760;UseServerSidePrepare=0;" +
                    (pqopt.empty() ? "" : "pqopt={" + pqopt + "};");
            }
            break;
        }
        case DatabaseVendor::SqlServer:
            s.dialect = TDialect::SqlServer;
            s.transport = TTransport::Odbc;
            // An instance follows the host after a backslash, as in "srv\INST". The failover
            // partner and MultiSubnetFailover appear only when the entry sets them, which leaves
            // the driver's defaults in force otherwise.
            s.connectString =
                "DRIVER=" + OdbcValue(odbcDriver) + ";SERVER=" +
                OdbcValue(service.Host + (service.Instance.empty() ? "" : "\\" + service.Instance)) +
                ";DATABASE=" + OdbcValue(service.Database) + ";" +
                (service.FailoverPartner.empty()
                     ? ""
                     : "Failover_Partner=" + OdbcValue(service.FailoverPartner) + ";") +
                (service.MultiSubnetFailover ? "MultiSubnetFailover=Yes;" : "") +
                OdbcCredentials(userName, service.Password);
            break;
        case DatabaseVendor::OracleTns:
        case DatabaseVendor::OracleNet:
            s.dialect = TDialect::Oracle;
            s.transport = TTransport::Odbc;
            // With TNS, DBQ is the configured database name as it stands. OracleNetTarget runs
            // only for the other form, so a TNS entry needs no valid host and port.
            s.connectString =
                "DRIVER=" + OdbcValue(odbcDriver) + ";DBQ=" +
                OdbcValue(vendor == DatabaseVendor::OracleTns ? service.Database : OracleNetTarget(service)) +
                ";" + OdbcCredentials(userName, service.Password);
            break;
        case DatabaseVendor::SQLite:
        // Shares the SQLite settings, but OpenDatabase returns before it gets here with an unknown
        // vendor.
        case DatabaseVendor::Unknown:
            s.dialect = TDialect::SQLite;
            s.transport = TTransport::SQLite;
            // The quotes let the path contain spaces. A path with a quote of its own would end the
            // value early, which is why CheckSqlitePath refuses it before TryOpen builds this
            // string.
            s.connectString =
                "db=\"" + SqlitePath(service.Database) + "\" timeout=" + std::to_string(s.busyTimeoutSeconds);
            break;
    }
    return s;
}

namespace {

// SQLite would create a missing file: a wrong path would then open an empty
// database instead of failing like a wrong database name on a server.
void CheckSqlitePath(const std::string& database) {
    using platform::EDatabaseError;
    if (database.find('"') != std::string::npos) {
        throw EDatabaseError(EDatabaseError::Kind::Connection,
                             "connect: a SQLite database path cannot contain '\"'");
    }
    const std::string path = SqlitePath(database);
    std::error_code error;
    // An in-memory database has no file to look for. The error code keeps a failed lookup from
    // throwing a filesystem error, which TryOpen would not catch; it counts as a missing file
    // instead. An empty name is refused here as well.
    if (path != ":memory:" && !std::filesystem::is_regular_file(path, error)) {
        throw EDatabaseError(EDatabaseError::Kind::Connection, "connect: no SQLite database file " + path);
    }
}

// Reports a failed attempt as false so that OpenDatabase can go on to the next user name. Only
// EDatabaseError is handled; other exceptions pass through to the caller.
bool TryOpen(platform::TDatabaseConnection& connection, DatabaseVendor vendor, const TWebService& service,
             const std::string& user) {
    try {
        if (vendor == DatabaseVendor::SQLite) CheckSqlitePath(service.Database);
        connection.Open(BuildConnectionSettings(vendor, service, user));
        return true;
    } catch (const platform::EDatabaseError& e) {
        // Driver messages can repeat parts of the connect string, so the text is masked before it
        // is logged.
        LogWrite(3, kSource, WithoutCredentials(e.what(), service));
        return false;
    }
}

// Which of the entry's servers the session reached: after a failover the
// log shows that the host follows the new primary.
void LogServerReached(const platform::TDatabaseConnection& connection) {
    const std::string server = connection.ServerAddress();
    // A connection that reports no server address leaves no line in the log.
    if (!server.empty()) LogWrite(1, kSource, "connectie met server " + server);
}

}  // namespace

// Returns false on failure instead of throwing EDatabaseError. params may be null; otherwise it
// supplies the starting list and receives the final one.
bool OpenDatabase(platform::TDatabaseConnection& connection, const TWebService& service,
                  TConnectionParams* params) {
    const DatabaseVendor vendor = VendorFromDriver(service.Driver);
    // Set before the vendor is checked, so the current vendor changes even when the open fails.
    SetCurrentVendor(vendor);
    LogWrite(3, kSource, service.Driver);
    LogWrite(3, kSource, "maak connectie");
    TConnectionParams list = ConnectionParamsFor(vendor, service, params ? *params : DesignTimeParams());
    // Handed back before the first attempt, so the caller sees the list that was used even if no
    // connection comes about.
    if (params) *params = list;
    if (vendor == DatabaseVendor::Unknown) {
        LogWrite(1, kSource, "Inifile niet goed gedefinieerd");
        return false;
    }
    LogWrite(1, kSource, "open connectie");
    bool open = TryOpen(connection, vendor, service, service.UserAsWritten);
    // A user name written plain has no decoded form to try.
    if (!open && service.User) {
        // Keeps the caller's list in step with the name now being tried; it stays that way if this
        // attempt fails too.
        if (params) params->Set("User_Name", *service.User);
        open = TryOpen(connection, vendor, service, *service.User);
    }
    if (open) {
        LogServerReached(connection);
        return true;
    }
    LogWrite(1, kSource, "fout met het maken van een connectie");
    return false;
}

}  // namespace fenk
