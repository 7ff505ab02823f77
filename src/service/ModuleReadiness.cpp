/*
 * Decides whether the module can serve by probing the database of each of its configured entries,
 * and adds up the figures of their session pools. ModuleReadiness asks a process-wide
 * TReadinessCache, which runs CheckModuleDatabases on a thread of its own and lets simultaneous
 * callers share the one result. The cache's state is guarded by lock_, with running_ marking a
 * check under way. Both the check and ModulePoolStats find their entries through
 * ForEachModuleService.
 */
#include "service/ModuleReadiness.h"

#include <exception>

#include "data/SessionPool.h"
#include "infrastructure/Configuration.h"
#include "infrastructure/ServiceLog.h"
#include "service/ModuleVersion.h"

namespace fenk {
namespace {

constexpr const char* kSource = "Readiness";
constexpr auto kMaxAge = std::chrono::milliseconds(1000);
constexpr auto kBudget = std::chrono::milliseconds(3000);

// The entry as an operator recognises it, without connection details.
std::string EntryName(const TWebService& service) { return "\"" + service.Omschrijving + "\""; }

// Through the entry's session pool, so a probe costs no connect while sessions
// are kept, and never waits behind the calls.
std::optional<std::string> DatabaseProblem(const TWebService& service) {
    std::string detail;
    if (ProbeDatabase(service, detail)) return std::nullopt;
    // The detail goes to the log only; the reason handed back names just the entry.
    LogWrite(1, kSource, "readiness check: " + detail);
    return "the database of " + EntryName(service) + " does not answer";
}

}  // namespace

TReadinessCache::~TReadinessCache() {
    // Run works on this object's members, so they must not go before it has ended. The future is
    // not valid when no check was ever started.
    if (worker_.valid()) worker_.wait();
}

TReadiness TReadinessCache::Get() {
    std::unique_lock guard(lock_);
    const auto now = std::chrono::steady_clock::now();
    // The age must be strictly below the limit: with 1000 ms, an answer of 999 ms is reused and
    // one of 1000 ms starts a new check.
    if (last_ && !running_ && now - checkedAt_ < maxAge_) return *last_;
    if (!running_) {
        running_ = true;
        // Assigning waits for the previous thread to end, while lock_ is held. That cannot
        // deadlock: running_ is false, so that thread is past its locked block and at most still
        // notifying, which needs no lock.
        worker_ = std::async(std::launch::async, [this] { Run(); });
    }
    // The wait releases lock_, which Run needs to store its result. Running out of budget does not
    // stop the check: if it takes 4 s, the first caller gives up after 3 s, and one arriving at
    // 3.5 s joins it and gets its answer.
    if (!finished_.wait_for(guard, budget_, [this] { return !running_; })) {
        return {false, "the check did not finish within " + std::to_string(budget_.count()) + " ms"};
    }
    return *last_;
}

void TReadinessCache::Run() {
    // However the check ends, its result (a failure unless it answered) is
    // stored and the next check may start.
    struct TDone {
        TReadinessCache& cache;
        TReadiness result{false, "the check failed"};
        // The result and running_ change under one lock, so a waiter that sees running_ false also
        // finds last_ filled. The age counts from the end of the check, not its start.
        ~TDone() {
            {
                std::lock_guard guard(cache.lock_);
                cache.last_ = std::move(result);
                cache.checkedAt_ = std::chrono::steady_clock::now();
                cache.running_ = false;
            }
            cache.finished_.notify_all();
        }
    } done{*this};
    try {
        done.result = check_();
    } catch (const std::exception& e) {
        LogWrite(1, kSource, std::string("readiness check failed: ") + e.what());
    }
}

bool ForEachModuleService(const std::function<void(const TWebService&)>& visit) {
    TConfiguration& configuration = TConfiguration::Instance();
    // Before the first call no web module may have read it yet.
    if (!configuration.HasBeenRead() && !configuration.ReadConfiguration("FENK.INI")) return false;
    const auto data = configuration.Snapshot();
    const std::string moduleName = ModuleNameFromFile(ModuleFileName());
    for (const TWebService& service : data->Services) {
        if (SameText(service.DllName, moduleName)) visit(service);
    }
    return true;
}

// Once an entry has failed, the later ones are visited but no longer probed, so a dead database
// costs one probe. Without the any flag, a configuration that has no entry for this module would
// pass as ready.
TReadiness CheckModuleDatabases() {
    bool any = false;
    std::optional<std::string> problem;
    if (!ForEachModuleService([&](const TWebService& service) {
            any = true;
            if (!problem) problem = DatabaseProblem(service);
        }))
        return {false, "FENK.INI cannot be read"};
    if (!any)
        return {false, "FENK.INI has no usable service entry for " + ModuleNameFromFile(ModuleFileName())};
    if (problem) return {false, *problem};
    return {true, ""};
}

TPoolStats ModulePoolStats() {
    TPoolStats total;
    // The result is ignored: when FENK.INI cannot be read, the totals stay zero.
    ForEachModuleService([&](const TWebService& service) {
        const TPoolStatistics pool = PoolStatisticsFor(service);
        total.sessionsOpen += static_cast<double>(pool.open);
        total.sessionsInUse += static_cast<double>(pool.inUse);
        total.leaseWaits += pool.leaseWaits;
        total.waitTimeouts += pool.waitTimeouts;
    });
    return total;
}

TReadiness ModuleReadiness() {
    static TReadinessCache cache(&CheckModuleDatabases, kMaxAge, kBudget);
    return cache.Get();
}

}  // namespace fenk
