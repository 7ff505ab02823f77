#include "service/ModuleReadiness.h"

#include <exception>

#include "data/FDatamodule.h"
#include "infrastructure/UConfiguratie.h"
#include "infrastructure/ULog.h"
#include "service/ModuleVersion.h"

namespace fenk {
namespace {

constexpr const char* kSource = "Readiness";
constexpr auto kMaxAge = std::chrono::milliseconds(1000);
constexpr auto kBudget = std::chrono::milliseconds(3000);

// The entry as an operator recognises it, without connection details.
std::string EntryName(const TWebService& service) { return "\"" + service.Omschrijving + "\""; }

std::optional<std::string> DatabaseProblem(const TWebService& service) {
    TFrmDataModule dataModule;
    if (!dataModule.ConnectDatabase(service))
        return "the database of " + EntryName(service) + " cannot be connected";
    try {
        dataModule.ConNubo.Query("select DATABASEVERSIE from vwadm_database_info", {}, "readiness check");
    } catch (const std::exception& e) {
        LogWrite(1, kSource, std::string("readiness check: ") + e.what());
        return "the database of " + EntryName(service) + " does not answer";
    }
    return std::nullopt;
}

}  // namespace

TReadinessCache::~TReadinessCache() {
    if (worker_.valid()) worker_.wait();
}

TReadiness TReadinessCache::Get() {
    std::unique_lock guard(lock_);
    const auto now = std::chrono::steady_clock::now();
    if (last_ && !running_ && now - checkedAt_ < maxAge_) return *last_;
    if (!running_) {
        running_ = true;
        worker_ = std::async(std::launch::async, [this] { Run(); });
    }
    if (!finished_.wait_for(guard, budget_, [this] { return !running_; })) {
        return {false, "the check did not finish within " + std::to_string(budget_.count()) + " ms"};
    }
    return *last_;
}

void TReadinessCache::Run() {
    TReadiness result;
    try {
        result = check_();
    } catch (const std::exception& e) {
        LogWrite(1, kSource, std::string("readiness check failed: ") + e.what());
        result = {false, "the check failed"};
    } catch (...) {
        result = {false, "the check failed"};
    }
    {
        std::lock_guard guard(lock_);
        last_ = std::move(result);
        checkedAt_ = std::chrono::steady_clock::now();
        running_ = false;
    }
    finished_.notify_all();
}

TReadiness CheckModuleDatabases() {
    TkroConfiguratie& configuration = TkroConfiguratie::Instance();
    // Before the first call no web module may have read it yet.
    if (!configuration.HasBeenRead() && !configuration.ReadConfiguration("FENK.INI"))
        return {false, "FENK.INI cannot be read"};
    const auto data = configuration.Snapshot();
    const std::string moduleName = ModuleNameFromFile(ModuleFileName());
    bool any = false;
    for (const TWebService& service : data->Services) {
        if (!SameText(service.DllName, moduleName)) continue;
        any = true;
        if (auto problem = DatabaseProblem(service)) return {false, *problem};
    }
    if (!any) return {false, "FENK.INI has no usable service entry for " + moduleName};
    return {true, ""};
}

TReadiness ModuleReadiness() {
    static TReadinessCache cache(&CheckModuleDatabases, kMaxAge, kBudget);
    return cache.Get();
}

}  // namespace fenk
