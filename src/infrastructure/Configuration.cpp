/*
 * Reads the INI file into a settings object and hands it out as shared, read-only snapshots.
 * ReadConfiguration copies the current snapshot, has ReadInto fill the copy step by step, and
 * swaps it in under the lock, whether or not the read succeeded. Service entries pass through
 * ReadServiceEntry, which collects values and problems, and UnusableBecause, which decides between
 * Services and SkippedServices. Callers then look up their entry by module name with
 * SelectService. The program directory, which relative paths hang on, is process-wide state behind
 * a lock of its own.
 */
#include "infrastructure/Configuration.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "infrastructure/IniFile.h"
#include "infrastructure/TextHelpers.h"

namespace fenk {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHostSection = "FenkServer";

std::mutex& ProgramDirLock() {
    static std::mutex lock;
    return lock;
}

// Read and written only while ProgramDirLock is held; empty means that no override is set.
std::string& ProgramDirOverride() {
    static std::string dir;
    return dir;
}

// Paths are built here by plain concatenation, so a directory has to end in a slash. An empty dir
// becomes "/".
std::string WithTrailingSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

// A path from FENK.INI: absolute as written, else below the program directory.
std::string ResolvePath(const std::string& programDir, const std::string& value) {
    // An empty value stays empty, so that a setting left out does not turn into the program
    // directory itself.
    if (value.empty() || fs::path(value).is_absolute()) return value;
    return programDir + value;
}

// The error_code overload does not throw: a path that is missing or cannot be examined counts as
// no directory.
bool IsDirectory(const std::string& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool IsRegularFile(const std::string& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// A number outside the range of int gives dflt; it is neither clamped nor cut off.
int ReadInt(const TIniFile& ini, std::string_view section, std::string_view key, int dflt) {
    const long long value = ini.ReadInteger(section, key, dflt);
    const bool fits = value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
    return fits ? static_cast<int>(value) : dflt;
}

// The same rule for 16 bits: 65535 is taken, 65536 and -1 give dflt.
std::uint16_t ReadUInt16(const TIniFile& ini, std::string_view key, std::uint16_t dflt) {
    const long long value = ini.ReadInteger(kHostSection, key, dflt);
    return value >= 0 && value <= 0xFFFF ? static_cast<std::uint16_t>(value) : dflt;
}

// A T/F setting that is on unless switched off in so many words.
bool SwitchedOff(const TIniFile& ini, std::string_view section, std::string_view key) {
    const std::string value = UpperCase(TrimSpaces(ini.ReadString(section, key, "T")));
    return value == "F" || value == "FALSE" || value == "0" || value == "N" || value == "NEE";
}

// A T/F setting that is off unless switched on in so many words.
bool SwitchedOn(const TIniFile& ini, std::string_view section, std::string_view key) {
    const std::string value = UpperCase(TrimSpaces(ini.ReadString(section, key, "F")));
    return value == "T" || value == "TRUE" || value == "1" || value == "J" || value == "JA" || value == "Y" ||
           value == "YES";
}

// Unlike the T/F settings this one is a number: any value but 0 is on, and an absent key is off.
bool FlagEnabled(const TIniFile& ini, std::string_view section, std::string_view key) {
    return ini.ReadInteger(section, key, 0) != 0;
}

void ReadHostSettings(const TIniFile& ini, TConfigurationData& data) {
    data.ListenAddress = ini.ReadString(kHostSection, "ListenAddress", "127.0.0.1");
    data.Port = ReadInt(ini, kHostSection, "Port", 80);
    // Read before any service entry, because ReadServiceEntry decrypts User and Password with
    // these keys.
    data.CryptKeys = ReadCryptKeys(ini);
    // The default comes from a fresh object, as data still carries the value of the previous read.
    // Zero or a negative size falls back to it.
    const long long dflt = TConfigurationData{}.MaxRequestBytes;
    const long long maxBytes = ini.ReadInteger(kHostSection, "MaxRequestBytes", dflt);
    data.MaxRequestBytes = maxBytes > 0 ? maxBytes : dflt;
}

void ReadGeneralSettings(const TIniFile& ini, TConfigurationData& data) {
    data.TargetNameSpace = ini.ReadString(kHostSection, "TargetNameSpace", "");
    // Tested apart from ReadString's default, so that no empty namespace is left, whatever the
    // file holds.
    if (data.TargetNameSpace.empty()) data.TargetNameSpace = kDefaultTargetNameSpace;
    data.LogLevel = ReadInt(ini, "Log", "Level", 0);
    data.LogFilePath = ResolvePath(data.ProgramDir, ini.ReadString("Log", "Bestand", ""));
    data.HidePersonalData = !SwitchedOff(ini, "Log", "VerbergPersoonsgegevens");
    for (const std::string& key : ini.ReadSection("TestData")) {
        if (FlagEnabled(ini, "TestData", key)) data.TestDataKeys.push_back(key);
    }
    for (const std::string& key : ini.ReadSection("FolderMappings")) {
        const std::string dir = ini.ReadString("FolderMappings", key, "");
        // A mapping onto nothing cannot place a folder anywhere; it is left out.
        if (!dir.empty()) data.FolderMappings.emplace_back(key, ResolvePath(data.ProgramDir, dir));
    }
}

// *passwordDecodes tells whether the Password as written decodes; portError and
// attrsError say why Port or TargetSessionAttrs cannot be used.
TWebService ReadServiceEntry(const TIniFile& ini, const std::string& section, const TConfigurationData& data,
                             bool* passwordDecodes, std::string& portError, std::string& attrsError) {
    TWebService service;
    service.Omschrijving = ini.ReadString(section, "Omschrijving", "");
    const std::string dll = ini.ReadString(section, "Dll", "");
    // DllPath stays empty without a Dll; joined anyway it would name the directory, and
    // UnusableBecause could not tell a missing setting from a missing file.
    service.DllPath = dll.empty() ? std::string() : data.WebServicesDir + dll;
    service.DllFileName = fs::path(service.DllPath).filename().string();
    // The name without directory and extension is what SelectService compares with.
    service.DllName = ModuleNameFromFile(service.DllFileName);
    service.Driver = ini.ReadString(section, "Driver", "");
    service.Host = ini.ReadString(section, "Host", "");
    const TPortList ports = ParsePortList(ini.ReadString(section, "Port", ""), 1521);
    // Port holds the first port, Ports the list only when there are several: 5432 and 5433 give
    // Port 5432 and both in Ports, 5432 alone leaves Ports empty. DatabaseServersOf relies on this
    // and falls back to Port.
    if (!ports.ports.empty()) service.Port = ports.ports.front();
    if (ports.ports.size() > 1) service.Ports = ports.ports;
    portError = ports.error;
    service.Instance = ini.ReadString(section, "Instance", "");
    service.Database = ini.ReadString(section, "Database", "");
    service.UserAsWritten = ini.ReadString(section, "User", "");
    service.User = Decrypt(service.UserAsWritten, data.CryptKeys);
    std::optional<std::string> password = Decrypt(ini.ReadString(section, "Password", ""), data.CryptKeys);
    *passwordDecodes = password.has_value();
    // A password that does not decode ends up empty here; only *passwordDecodes tells that case,
    // so it has to be set before the move.
    service.Password = std::move(password).value_or(std::string());
    service.OdbcDriver = ini.ReadString(section, "OdbcDriver", "");
    const std::string attrs = ini.ReadString(section, "TargetSessionAttrs", "");
    service.TargetSessionAttrs = NormalisedTargetSessionAttrs(attrs);
    // The normalised value is empty both for a setting left out and for an unknown one; only text
    // that is more than spaces is reported.
    if (service.TargetSessionAttrs.empty() && !TrimSpaces(attrs).empty())
        attrsError = "TargetSessionAttrs " + TrimSpaces(attrs) + " is none of " + TargetSessionAttrsValues();
    service.FailoverPartner = ini.ReadString(section, "FailoverPartner", "");
    service.MultiSubnetFailover = SwitchedOn(ini, section, "MultiSubnetFailover");
    // Negative pool settings become 0.
    service.PoolSize = std::max(0, ReadInt(ini, section, "PoolSize", 0));
    service.PoolIdleSeconds = std::max(0, ReadInt(ini, section, "PoolIdleSeconds", 300));
    service.PoolWaitSeconds = std::max(0, ReadInt(ini, section, "PoolWaitSeconds", 30));
    service.Section = section;
    return service;
}

// Why the entry of a section cannot be used; empty when it can.
std::string UnusableBecause(const std::string& section, const TWebService& service, bool passwordDecodes,
                            const std::string& portError, const std::string& attrsError) {
    // The first problem found is the one reported, so the order matters: the module file is looked
    // for only once a Dll is named, and the server list is judged last.
    if (service.Omschrijving.empty()) return "[" + section + "] has no Omschrijving";
    if (!passwordDecodes)
        return "[" + section +
               "] Password is not encoded (not hex text); write the output of "
               "fenkserver --encode there";
    if (service.DllPath.empty()) return "[" + section + "] names no Dll";
    if (!IsRegularFile(service.DllPath)) return "[" + section + "] module file not found: " + service.DllPath;
    if (!DriverTakesServerList(service.Driver)) return {};  // SQL Server's Host is its own host,port
    if (!portError.empty()) return "[" + section + "] " + portError;
    if (!attrsError.empty()) return "[" + section + "] " + attrsError;
    if (const TServerList servers = DatabaseServersOf(service); !servers.error.empty())
        return "[" + section + "] " + servers.error + ": Host=" + service.Host;
    return {};
}

std::string Joined(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) joined += (joined.empty() ? "" : "; ") + text;
    return joined;
}

// Fills data from fileName below the program directory; whatever was read
// before a failing step stays in data.
bool ReadInto(TConfigurationData& data, const std::string& fileName) {
    // Set first, since the INI file itself and the relative paths in it are resolved against it.
    data.ProgramDir = ProgramDir();
    const std::string path = data.ProgramDir + fileName;
    TIniFile ini;
    if (!IsRegularFile(path)) {
        data.Error = fileName + " not found: " + path;
        return false;
    }
    if (!ini.LoadFromFile(path)) {
        data.Error = fileName + " cannot be read: " + path;
        return false;
    }
    // Host settings come before the check of the service directory, so the address and port from
    // the file are in data even when that check fails. The general settings come after it: with
    // the directory missing, the log settings keep the values data came in with.
    ReadHostSettings(ini, data);
    const std::string map = ini.ReadString(kHostSection, "WebServicesMap", "WebServices");
    data.WebServicesDir = WithTrailingSlash(ResolvePath(data.ProgramDir, map));
    if (!IsDirectory(data.WebServicesDir)) {
        data.Error = "service directory missing: " + data.WebServicesDir;
        return false;
    }
    ReadGeneralSettings(ini, data);
    // The keys of [WebServices] are names of other sections: Abc=1 reads the entry from [Abc],
    // Abc=0 passes it over without a note in SkippedServices.
    for (const std::string& section : ini.ReadSection("WebServices")) {
        if (!FlagEnabled(ini, "WebServices", section)) continue;
        bool passwordDecodes = true;
        std::string portError;
        std::string attrsError;
        TWebService service = ReadServiceEntry(ini, section, data, &passwordDecodes, portError, attrsError);
        // An unusable entry is set aside with its reason and the loop goes on, so one bad section
        // does not stop the others.
        if (std::string why = UnusableBecause(section, service, passwordDecodes, portError, attrsError);
            !why.empty())
            data.SkippedServices.push_back(std::move(why));
        else
            data.Services.push_back(std::move(service));
    }
    // Skipped entries make the read fail only when no usable one is left; their reasons then go
    // into Error, separated by semicolons.
    if (data.Services.empty()) {
        data.Error = "no usable service entry in " + path;
        if (!data.SkippedServices.empty()) data.Error += ": " + Joined(data.SkippedServices);
        return false;
    }
    return true;
}

// Gives data_ an object from the start, so that users of Snapshot can dereference it before the
// first read.
std::shared_ptr<const TConfigurationData> EmptyData() {
    auto data = std::make_shared<TConfigurationData>();
    data->TargetNameSpace = kDefaultTargetNameSpace;
    return data;
}

}  // namespace

TConfiguration::TConfiguration() : data_(EmptyData()) {}

bool TConfiguration::ReadConfiguration(const std::string& fileName) {
    // Built aside and swapped in whole: a reader holding a snapshot keeps a
    // consistent one, and concurrent rebuilds never share a half-built object.
    // The lists start empty; every other setting keeps its last value until the
    // file gives it again, so a file that went missing leaves the log as it was.
    auto data = std::make_shared<TConfigurationData>(*Snapshot());
    data->Services.clear();
    data->TestDataKeys.clear();
    data->FolderMappings.clear();
    data->SkippedServices.clear();
    data->Error.clear();
    const bool ok = ReadInto(*data, fileName);
    // The lock covers only the swap; the file was read without it, so readers do not wait for the
    // disk.
    std::lock_guard<std::mutex> guard(lock_);
    // Also done after a failed read: that is how Error and SkippedServices reach the readers.
    data_ = std::move(data);
    read_ = true;
    return ok;
}

// True after a failed read as well; it tells that an attempt was made, not that it succeeded.
bool TConfiguration::HasBeenRead() const {
    std::lock_guard<std::mutex> guard(lock_);
    return read_;
}

// The caller shares ownership, so its snapshot stays valid and unchanged when a later read
// replaces data_.
std::shared_ptr<const TConfigurationData> TConfiguration::Snapshot() const {
    std::lock_guard<std::mutex> guard(lock_);
    return data_;
}

std::optional<TWebService> TConfiguration::SelectService(std::string_view moduleFileName) const {
    const std::string name = ModuleNameFromFile(moduleFileName);
    // Held in a local for the whole loop, as another thread may swap data_ meanwhile. The result
    // is a copy and outlives the snapshot.
    const std::shared_ptr<const TConfigurationData> data = Snapshot();
    for (const TWebService& service : data->Services) {
        if (SameText(service.DllName, name)) return service;
    }
    return std::nullopt;
}

void TConfiguration::ResetForTests() {
    std::lock_guard<std::mutex> guard(lock_);
    data_ = EmptyData();
    read_ = false;
}

TServerList DatabaseServersOf(const TWebService& service) {
    return PairServers(SplitHostList(service.Host),
                       service.Ports.empty() ? std::vector<int>{service.Port} : service.Ports);
}

// A value from the file wins. Otherwise several hosts give "read-write", and a single host gives
// an empty string, so no demand is made of it.
std::string EffectiveTargetSessionAttrs(const TWebService& service) {
    if (!service.TargetSessionAttrs.empty()) return service.TargetSessionAttrs;
    return SplitHostList(service.Host).size() > 1 ? "read-write" : "";
}

// "/opt/x/Abc.so" gives "Abc" and "a.b.so" gives "a.b", as only the last dot counts. Without a dot
// the whole name is kept, because substr then runs to the end.
std::string ModuleNameFromFile(std::string_view fileName) {
    const std::size_t slash = fileName.find_last_of('/');
    if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
    const std::size_t dot = fileName.find_last_of('.');
    return std::string(fileName.substr(0, dot));
}

std::string ProgramDir() {
    {
        std::lock_guard<std::mutex> guard(ProgramDirLock());
        if (!ProgramDirOverride().empty()) return ProgramDirOverride();
    }
    std::error_code error;
    // The link leads to the running executable, whose directory is used; if it cannot be read, the
    // current directory takes its place.
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return WithTrailingSlash(error ? fs::current_path(error).string() : exe.parent_path().string());
}

// An empty dir removes the override, after which ProgramDir goes by the executable again.
void SetProgramDir(std::string dir) {
    std::lock_guard<std::mutex> guard(ProgramDirLock());
    ProgramDirOverride() = dir.empty() ? std::string() : WithTrailingSlash(std::move(dir));
}

// Each of the three falls back to its own default when it is absent or does not fit 16 bits.
TCryptKeys ReadCryptKeys(const TIniFile& ini) {
    const TCryptKeys defaults;
    TCryptKeys keys;
    keys.key = ReadUInt16(ini, "CryptKey", defaults.key);
    keys.multiplier = ReadUInt16(ini, "CryptMultiplier", defaults.multiplier);
    keys.addend = ReadUInt16(ini, "CryptAddend", defaults.addend);
    return keys;
}

}  // namespace fenk
