/*
 * Removes expired message texts as a side effect of calls from elsewhere, without a thread or
 * timer of its own. A shared atomic time decides which call does the work; the others return at
 * once.
 */
#include "intake/Retention.h"

#include <atomic>
#include <chrono>

#include "infrastructure/ServiceLog.h"
#include "infrastructure/TextHelpers.h"
#include "intake/KeptText.h"

namespace fenk {

namespace {

// Log source names are fixed texts that readers of the log match; they never follow a class name.
constexpr const char* kSource = "TIntakeRegister";

constexpr long long kIntervalSeconds = 3600;

long long SteadySeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void DropExpiredTextsWhenDue(TIntakeRegister& intakeRegister, int keepDays) {
    // Zero makes the first call due. The steady clock keeps changes of the system time from
    // shifting the interval.
    static std::atomic<long long> nextRun{0};
    long long due = nextRun.load();
    const long long now = SteadySeconds();
    // When several threads find the run due, the exchange lets one through. The next run is set
    // before the work, so a failed attempt also waits an hour.
    if (now < due || !nextRun.compare_exchange_strong(due, now + kIntervalSeconds)) return;
    try {
        const long long dropped = intakeRegister.DropTextsBefore(TDateTime::Now().AddDays(-keepDays));
        if (dropped > 0)
            LogWrite(2, kSource,
                     std::to_string(dropped) + " bewaarde berichten ouder dan " + std::to_string(keepDays) +
                         " dagen verwijderd");
    } catch (const std::exception& e) {
        LogWrite(1, kSource,
                 "Bewaarde berichten ouder dan " + std::to_string(keepDays) +
                     " dagen niet verwijderd: " + MaskErrorValues(Utf8Left(e.what(), 500)));
    }
}

}  // namespace fenk
