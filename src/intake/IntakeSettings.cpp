/*
 * Reads the intake and administration page settings from FENK.INI and keeps them in one
 * process-wide cache. Each lookup takes the cache's lock and first lets Refresh compare the
 * current configuration snapshot with the one the cache was filled from; a different snapshot
 * empties the cache. Intake settings are then read per service section on first use, while the
 * page settings are read during the refresh itself. Callers get shared pointers to constant
 * settings, which stay valid after a later refresh.
 */
#include "intake/IntakeSettings.h"

#include <iostream>
#include <map>
#include <mutex>

#include "infrastructure/Configuration.h"
#include "infrastructure/IniFile.h"
#include "infrastructure/ServiceLog.h"
#include "infrastructure/TextHelpers.h"

namespace fenk {

namespace {

// Log source names are fixed texts that readers of the log match; they never follow a class name.
constexpr const char* kSource = "TBeheerPagina";

constexpr const char* kBeheerSection = "Beheer";

TKeepTexts ReadKeep(const std::string& value) {
    if (SameText(value, "alle")) return TKeepTexts::All;
    if (SameText(value, "geen")) return TKeepTexts::None;
    return TKeepTexts::Failed;  // "mislukt", and the default
}

// The comma added at the end flushes the last item, and runs of separators yield no empty ones:
// "a, b;c" gives a, b and c.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::string current;
    for (char c : text + ",") {
        if (c == ',' || c == ';' || c == ' ' || c == '\t') {
            if (!current.empty()) items.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return items;
}

TBeheerSettings ReadBeheer(const TIniFile& ini, const TCryptKeys& keys) {
    TBeheerSettings settings;
    settings.enabled = SameText(ini.ReadString(kBeheerSection, "Aan", "F"), "T");
    const std::string access = ini.ReadString(kBeheerSection, "Toegang", "");
    std::string error;
    if (auto ranges = TAddressRanges::Parse("127.0.0.0/8 ::1 " + access, &error)) {
        settings.access = *ranges;
    } else {
        settings.error = "[Beheer] Toegang: " + error;
    }
    settings.hosts = SplitList(ini.ReadString(kBeheerSection, "Hosts", ""));
    if (auto token = Decrypt(ini.ReadString(kBeheerSection, "Token", ""), keys)) {
        settings.token = std::move(*token);
    } else {
        // Never a stand-in text: a token written plain would otherwise open the page to whoever knows it.
        settings.error += (settings.error.empty() ? "" : "; ") +
                          std::string(
                              "[Beheer] Token is niet gecodeerd (geen hex-tekst); zet er de uitvoer van "
                              "fenkserver --encode neer");
    }
    return settings;
}

// The settings cached against the configuration they were read with.
struct TCache {
    std::mutex lock;
    std::shared_ptr<const TConfigurationData> configuration;
    std::map<std::string, std::shared_ptr<const TIntakeSettings>> intake;
    std::shared_ptr<const TBeheerSettings> beheer;
    std::string reported;  // the last reason ReportBeheerSettings gave

    // Reads FENK.INI again once the configuration changed.
    void Refresh(TIniFile& ini) {
        auto current = TConfiguration::Instance().Snapshot();
        // Compares pointers, not contents. Holding the old snapshot keeps its address from being
        // reused for a new one, which would look unchanged.
        if (current == configuration && beheer) return;
        configuration = current;
        intake.clear();
        ini.LoadFromFile(ProgramDir() + "FENK.INI");
        beheer = std::make_shared<const TBeheerSettings>(ReadBeheer(ini, current->CryptKeys));
    }
};

TCache& Cache() {
    static TCache cache;
    return cache;
}

TIntakeSettings ReadIntake(const std::string& section) {
    TIniFile ini;
    ini.LoadFromFile(ProgramDir() + "FENK.INI");
    TIntakeSettings settings;
    settings.keep = ReadKeep(ini.ReadString(section, "BewaarBerichten", "mislukt"));
    settings.keepDays = static_cast<int>(ini.ReadInteger(section, "BewaarDagen", 30));
    // A value of 0 or less becomes one day.
    if (settings.keepDays < 1) settings.keepDays = 1;
    return settings;
}

}  // namespace

std::shared_ptr<const TIntakeSettings> IntakeSettingsFor(const std::string& serviceSection) {
    TCache& cache = Cache();
    std::lock_guard guard(cache.lock);
    TIniFile ini;
    cache.Refresh(ini);
    // The key is in upper case, so spellings of a section that differ only in case share one
    // entry. If reading throws, the entry stays empty and the next call tries again.
    auto& entry = cache.intake[UpperCase(serviceSection)];
    if (!entry) entry = std::make_shared<const TIntakeSettings>(ReadIntake(serviceSection));
    return entry;
}

std::shared_ptr<const TBeheerSettings> BeheerSettings() {
    TCache& cache = Cache();
    std::lock_guard guard(cache.lock);
    TIniFile ini;
    cache.Refresh(ini);
    return cache.beheer;
}

void ReportBeheerSettings() {
    // Has to come before the lock below: BeheerSettings takes the same mutex, which is not
    // recursive.
    const auto settings = BeheerSettings();
    const std::string reason = settings->enabled ? settings->error : std::string();
    TCache& cache = Cache();
    {
        std::lock_guard guard(cache.lock);
        if (reason == cache.reported) return;
        // An empty reason is remembered too, so a fault that was solved and then returns is
        // reported again. Writing the log happens after the lock is released.
        cache.reported = reason;
    }
    if (reason.empty()) return;
    const std::string text = "Beheerpagina blijft dicht: " + reason;
    LogWrite(1, kSource, text);
    std::cerr << "Nb_Olo: " << text << std::endl;
}

}  // namespace fenk
