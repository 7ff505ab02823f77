/*
 * Loads the configured service modules, keeps them in loading order and finds them by the name in
 * a request path. LoadAll skips a file that is already in the table; Load opens and starts the
 * others and records a reason for each failure. Only started modules enter the table, so lookup
 * and termination deal with no others.
 */
#include "ModuleTable.h"

#include <filesystem>
#include <iostream>

#include "infrastructure/TextHelpers.h"

namespace fenk::host {
namespace {

// Two spellings of one file (a symlink, "./") must not load it twice.
std::string CanonicalPath(const std::string& path) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    // A path that cannot be resolved, such as that of a missing file, is compared as written; the
    // failure itself is left for Load to report.
    return ec ? path : canonical.string();
}

}  // namespace

void TModuleTable::LoadAll(const std::vector<TWebService>& services, const TModuleStartInfo& info) {
    for (const TWebService& service : services) {
        // A file that failed is not in the table, so a second service naming it tries again and
        // may add a second failure.
        if (!IsLoaded(service.DllPath)) Load(service, info);
    }
}

bool TModuleTable::IsLoaded(const std::string& path) const {
    const std::string canonical = CanonicalPath(path);
    for (const TLoaded& loaded : modules_) {
        if (CanonicalPath(loaded.module->Path()) == canonical) return true;
    }
    return false;
}

void TModuleTable::Load(const TWebService& service, const TModuleStartInfo& info) {
    std::string error;
    auto module = TExtensionModule::Open(service.DllPath, &error);
    // A module that opened but did not start is released here, so both kinds of failure share the
    // branch below.
    if (module && !module->Start(info, &error)) module.reset();
    if (!module) {
        failures_.push_back(service.DllPath + ": " + error);
        std::cerr << "fenkserver: cannot load module " << failures_.back() << '\n';
        return;
    }
    const std::string moduleName = ModuleNameFromFile(service.DllFileName);
    std::cerr << "fenkserver: module " << moduleName << " loaded from " << module->Path();
    if (!module->Description().empty()) std::cerr << " (" << module->Description() << ')';
    std::cerr << '\n';
    modules_.push_back({std::move(module), service.DllFileName, moduleName});
}

const TModuleTable::TLoaded* TModuleTable::Find(std::string_view segment) const {
    for (const TLoaded& loaded : modules_) {
        // When two modules answer to the same name, the one loaded first wins.
        if (SameText(segment, loaded.fileName) || SameText(segment, loaded.moduleName)) return &loaded;
    }
    return nullptr;
}

void TModuleTable::TerminateAll() {
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) it->module->Terminate();
}

}  // namespace fenk::host
