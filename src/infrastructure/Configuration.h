#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infrastructure/DatabaseServers.h"
#include "infrastructure/Singleton.h"
#include "infrastructure/TextHelpers.h"
#include "infrastructure/WsdlDefaults.h"

namespace fenk {

// One configured service module and its database.
struct TWebService {
    std::string Omschrijving;
    std::string DllPath;
    std::string Driver;
    std::string Host;  // one server, or a comma-separated list (PostgreSQL, Oracle over the network)
    int Port = 1521;   // the first port of Port
    // Port as written when it lists one port per host; empty when it is one number.
    std::vector<int> Ports;
    std::string Instance;
    std::string Database;
    // User decoded; absent when it is written plain (not hex text), which
    // works: the connection tries the user name as written first.
    std::optional<std::string> User;
    std::string Password;  // decoded; an entry whose Password does not decode is left out
    std::string DllName;
    std::string DllFileName;
    std::string UserAsWritten;
    std::string OdbcDriver;  // optional: ODBC driver name for SQL Server / Oracle
    // PostgreSQL: libpq's target_session_attrs as written (normalised); empty when not given.
    std::string TargetSessionAttrs;
    // SQL Server: the mirror's server (Failover_Partner) and MultiSubnetFailover=Yes.
    std::string FailoverPartner;
    bool MultiSubnetFailover = false;
    // The entry's session pool: 0 sessions means the host's worker count.
    int PoolSize = 0;
    int PoolIdleSeconds = 300;
    int PoolWaitSeconds = 30;
    std::string Section;  // the FENK.INI section the entry was read from
};

// Everything read from FENK.INI at one time. Built aside and swapped in whole,
// so a reader never sees a half-built configuration.
struct TConfigurationData {
    std::string ListenAddress = "127.0.0.1";
    int Port = 80;
    std::string WebServicesDir;
    std::vector<TWebService> Services;
    std::string TargetNameSpace;
    std::string ProgramDir;
    int LogLevel = 0;
    std::string LogFilePath;
    // [Log] VerbergPersoonsgegevens: only an explicit F (or 0, N) shows personal data.
    bool HidePersonalData = true;
    std::vector<std::string> TestDataKeys;
    TCryptKeys CryptKeys;
    long long MaxRequestBytes = 64LL * 1024 * 1024;
    // [FolderMappings]: a template's leading drive or share -> local directory.
    std::vector<std::pair<std::string, std::string>> FolderMappings;
    std::string Error;  // why ReadConfiguration returned false; empty when it succeeded
    // Why each enabled [WebServices] entry that was left out is unusable.
    std::vector<std::string> SkippedServices;
};

class TConfiguration : public TSingleton {
public:
    static TConfiguration& Instance() { return Singleton<TConfiguration>(); }

    // Reads ProgramDir() + fileName; true when at least one usable service was found.
    bool ReadConfiguration(const std::string& fileName);
    // Whether a configuration has been read (successfully or not) in this process.
    bool HasBeenRead() const;
    // The configuration last read; never null (empty data before the first read).
    std::shared_ptr<const TConfigurationData> Snapshot() const;
    // The first entry whose DllName equals ModuleNameFromFile(moduleFileName), case ignored.
    std::optional<TWebService> SelectService(std::string_view moduleFileName) const;

    void ResetForTests();

private:
    friend TConfiguration& Singleton<TConfiguration>();
    TConfiguration();

    mutable std::mutex lock_;  // guards the pointer swap only
    std::shared_ptr<const TConfigurationData> data_;
    bool read_ = false;
};

// The servers the entry names, host by host with its port; error (and no
// servers) when Host and Port do not fit together.
TServerList DatabaseServersOf(const TWebService& service);
// The target_session_attrs a PostgreSQL session is opened with: as written,
// else read-write when the entry names more than one server (so that a
// session never lands on a read-only standby), else none.
std::string EffectiveTargetSessionAttrs(const TWebService& service);

// A module's name: its file name without the last dot and what follows.
std::string ModuleNameFromFile(std::string_view fileName);

// The directory FENK.INI is read from, with trailing '/': set by the host
// (--home) through the module interface; else the executable's directory.
std::string ProgramDir();
void SetProgramDir(std::string dir);

// The credential key constants of [FenkServer] (CryptKey, CryptMultiplier,
// CryptAddend); the host uses them too, for --encode.
TCryptKeys ReadCryptKeys(const class TIniFile& ini);

}  // namespace fenk
