#pragma once
// The settings of the intake register and the administration page in FENK.INI:
// the service section (BewaarBerichten, BewaarDagen) and [Beheer].
#include <memory>
#include <string>
#include <vector>

#include "infrastructure/AddressRanges.h"

namespace fenk {

enum class TKeepTexts { Failed, All, None };

struct TIntakeSettings {
    TKeepTexts keep = TKeepTexts::Failed;
    int keepDays = 30;
    int waitSeconds = 30;  // longest wait for a concurrent delivery: the entry's PoolWaitSeconds
};

struct TBeheerSettings {
    bool enabled = false;
    TAddressRanges access = TAddressRanges::Loopback();  // loopback always, plus Toegang
    std::vector<std::string> hosts;                      // Host headers allowed besides the listen address
    std::string token;                                   // decoded; empty: every request is refused
    std::string error;                                   // a setting that could not be read, for the log
};

// Read from the FENK.INI the configuration last read; kept until that changes.
std::shared_ptr<const TIntakeSettings> IntakeSettingsFor(const std::string& serviceSection);
std::shared_ptr<const TBeheerSettings> BeheerSettings();

}  // namespace fenk
