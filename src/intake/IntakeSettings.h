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
    // Settings that cannot work (a Toegang that is no address, a Token that
    // was never encoded): every request is refused, and this says why.
    std::string error;
};

// Read from the FENK.INI the configuration last read; kept until that changes.
std::shared_ptr<const TIntakeSettings> IntakeSettingsFor(const std::string& serviceSection);
std::shared_ptr<const TBeheerSettings> BeheerSettings();
// When the page is switched on but its settings cannot work, says why at
// level 1 and on standard error: once, and again only when the reason changes.
void ReportBeheerSettings();

}  // namespace fenk
