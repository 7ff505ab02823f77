#pragma once
// One loaded service module: its shared object and its three entry points.
#include <functional>
#include <memory>
#include <string>

#include "HostMessages.h"
#include "fenk_extension.h"

namespace fenk::host {

class TExtensionModule {
public:
    // Loads the file (RTLD_NOW | RTLD_LOCAL) and resolves the entry points;
    // nullptr with *error set when that fails.
    static std::unique_ptr<TExtensionModule> Open(const std::string& path, std::string* error);

    TExtensionModule(const TExtensionModule&) = delete;
    TExtensionModule& operator=(const TExtensionModule&) = delete;
    ~TExtensionModule();  // terminates a started module, then unloads it

    // GetExtensionVersion; false with *error set when the module refuses to start.
    bool Start(const TModuleStartInfo& info, std::string* error);
    // HttpExtensionProc; a module that gives no answer yields a 500 of the host.
    // releaseBody frees the request's body, at most once, when the module asks.
    THostResponse Call(const FenkRequest& request, std::function<void()> releaseBody = {}) const;
    // TerminateExtension, once; later calls do nothing.
    void Terminate();

    // GetExtensionReadiness; a module without it (version 1) is ready.
    // false with *reason, the module's short text, when it cannot serve.
    bool Ready(std::string* reason) const;
    // GetExtensionMetrics into the sink; a module without it reports nothing.
    void ReportMetrics(const FenkMetricSink& sink) const;

    const std::string& Path() const { return path_; }
    const std::string& Description() const { return description_; }

private:
    struct LibraryCloser {
        void operator()(void* handle) const;
    };

    TExtensionModule(std::string path, std::unique_ptr<void, LibraryCloser> library);

    std::string path_;
    std::string description_;
    std::unique_ptr<void, LibraryCloser> library_;
    FenkGetExtensionVersionFn getExtensionVersion_ = nullptr;
    FenkHttpExtensionProcFn httpExtensionProc_ = nullptr;
    FenkTerminateExtensionFn terminateExtension_ = nullptr;
    // Optional (version 2); null when the module does not export them.
    FenkGetExtensionReadinessFn getExtensionReadiness_ = nullptr;
    FenkGetExtensionMetricsFn getExtensionMetrics_ = nullptr;
    bool started_ = false;
};

}  // namespace fenk::host
