#pragma once
// Whether the module can serve: every FENK.INI entry of this module reaches
// its database. Checked at most once a second, on a thread of its own, so
// readiness probes can neither hammer the database nor wait on it for long.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "infrastructure/Configuration.h"
#include "service/ModuleMetrics.h"

namespace fenk {

struct TReadiness {
    bool ready = false;
    std::string reason;  // why not: short, no credentials, no server texts
};

class TReadinessCache {
public:
    using TCheck = std::function<TReadiness()>;
    TReadinessCache(TCheck check, std::chrono::milliseconds maxAge, std::chrono::milliseconds budget)
        : check_(std::move(check)), maxAge_(maxAge), budget_(budget) {}
    ~TReadinessCache();  // waits for a check still running
    TReadinessCache(const TReadinessCache&) = delete;
    TReadinessCache& operator=(const TReadinessCache&) = delete;

    // The last answer when younger than maxAge; else starts a check (one at a
    // time) and waits for it up to the budget, after which it is not ready.
    TReadiness Get();

private:
    void Run();

    TCheck check_;
    std::chrono::milliseconds maxAge_;
    std::chrono::milliseconds budget_;
    std::mutex lock_;
    std::condition_variable finished_;
    bool running_ = false;
    std::optional<TReadiness> last_;
    std::chrono::steady_clock::time_point checkedAt_;
    std::future<void> worker_;
};

// Calls visit for every FENK.INI entry of this module; false when FENK.INI
// cannot be read.
bool ForEachModuleService(const std::function<void(const TWebService&)>& visit);

// Probes every entry of this module through its session pool; the first
// failure is the reason.
TReadiness CheckModuleDatabases();

// The session pools of this module's entries, added up.
TPoolStats ModulePoolStats();

// The module's readiness, through a process-wide cache (1 s, 3 s budget).
TReadiness ModuleReadiness();

}  // namespace fenk
