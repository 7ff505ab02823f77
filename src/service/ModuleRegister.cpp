/*
 * Opens the intake register over a database connection made for the occasion, and counts its open
 * failures for the metrics. OpenFailuresForMetrics asks for readiness first, then counts through
 * WithModuleRegister and keeps the outcome, a missing figure included, for half a minute.
 */
#include "service/ModuleRegister.h"

#include <chrono>
#include <mutex>

#include "infrastructure/ServiceLog.h"
#include "intake/KeptText.h"
#include "intake/RegisterBrowser.h"
#include "service/ModuleReadiness.h"
#include "service/OloWorker.h"

namespace fenk {

namespace {

constexpr const char* kSource = "TIntakeRegister";
constexpr auto kCountMaxAge = std::chrono::seconds(30);

}  // namespace

// The register is valid only while fn runs, since it uses the local worker's connection. Database
// errors are caught around the table check alone; whatever fn throws reaches the caller.
bool WithModuleRegister(const std::function<void(TIntakeRegister&)>& fn) {
    TOloWorker worker;
    worker.Startup();
    if (!worker.ConnectDataModule()) return false;
    TIntakeRegister intakeRegister(worker.DataModule->Connection);
    try {
        if (!intakeRegister.TableExists()) return false;
    } catch (const platform::EDatabaseError&) {
        return false;  // the database did not answer: the caller says it cannot be reached
    }
    fn(intakeRegister);
    return true;
}

std::optional<double> OpenFailuresForMetrics() {
    static std::mutex lock;
    static std::optional<double> last;
    static std::chrono::steady_clock::time_point counted;
    std::lock_guard guard(lock);
    const auto now = std::chrono::steady_clock::now();
    if (counted.time_since_epoch().count() != 0 && now - counted < kCountMaxAge) return last;
    // Set before the attempt, so a failed one also holds for 30 s and is not repeated at each
    // scrape.
    counted = now;
    // A database that does not answer would hold /metrics up: readiness says so first, within its budget.
    if (!ModuleReadiness().ready) return last = std::nullopt;
    std::optional<double> count;
    try {
        // The return value is not needed: on false fn has not run, and count is still empty.
        WithModuleRegister([&](TIntakeRegister& intakeRegister) {
            count = static_cast<double>(TRegisterBrowser(intakeRegister.Connection()).OpenFailures());
        });
    } catch (const std::exception& e) {
        LogWrite(1, kSource,
                 "Open mislukte afleveringen niet geteld voor /metrics: " + MaskErrorValues(e.what()));
    }
    return last = count;
}

}  // namespace fenk
