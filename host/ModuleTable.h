#pragma once
// The service modules of the installation and the URL names they answer to.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ExtensionModule.h"
#include "infrastructure/Configuration.h"

namespace fenk::host {

class TModuleTable {
public:
    // A loaded module and the two names a request path may give it.
    struct TLoaded {
        std::unique_ptr<TExtensionModule> module;
        std::string fileName;
        std::string moduleName;
    };

    // Loads and starts the module file of every configured service, each distinct
    // file once. A module that fails is reported on stderr and left out.
    void LoadAll(const std::vector<TWebService>& services, const TModuleStartInfo& info);

    bool Empty() const { return modules_.empty(); }
    std::size_t Size() const { return modules_.size(); }

    // The module whose file name, with or without extension, is segment (case ignored).
    const TLoaded* Find(std::string_view segment) const;
    const std::vector<TLoaded>& Modules() const { return modules_; }
    // Why each module that could not be loaded was left out: its path and the reason.
    const std::vector<std::string>& Failures() const { return failures_; }

    // TerminateExtension of every module, in reverse order of loading.
    void TerminateAll();

private:
    bool IsLoaded(const std::string& path) const;
    void Load(const TWebService& service, const TModuleStartInfo& info);

    std::vector<TLoaded> modules_;  // in order of loading
    std::vector<std::string> failures_;
};

}  // namespace fenk::host
