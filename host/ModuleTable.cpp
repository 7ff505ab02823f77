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
    return ec ? path : canonical.string();
}

}  // namespace

void TModuleTable::LoadAll(const std::vector<TWebService>& services, const std::string& homeDir) {
    for (const TWebService& service : services) {
        if (!IsLoaded(service.DllPath)) Load(service, homeDir);
    }
}

bool TModuleTable::IsLoaded(const std::string& path) const {
    const std::string canonical = CanonicalPath(path);
    for (const auto& module : modules_) {
        if (CanonicalPath(module->Path()) == canonical) return true;
    }
    return false;
}

void TModuleTable::Load(const TWebService& service, const std::string& homeDir) {
    std::string error;
    auto module = TExtensionModule::Open(service.DllPath, &error);
    if (module && !module->Start(homeDir, &error)) module.reset();
    if (!module) {
        std::cerr << "fenkserver: cannot load module " << service.DllPath << ": " << error << '\n';
        return;
    }
    std::cerr << "fenkserver: module " << ModuleNameFromFile(service.DllFileName) << " loaded from "
              << module->Path();
    if (!module->Description().empty()) std::cerr << " (" << module->Description() << ')';
    std::cerr << '\n';
    routes_.push_back({service.DllFileName, ModuleNameFromFile(service.DllFileName), module.get()});
    modules_.push_back(std::move(module));
}

const TExtensionModule* TModuleTable::Find(std::string_view segment) const {
    for (const Route& route : routes_) {
        if (SameText(segment, route.fileName) || SameText(segment, route.moduleName)) return route.module;
    }
    return nullptr;
}

void TModuleTable::TerminateAll() {
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) (*it)->Terminate();
}

}  // namespace fenk::host
