/*
 * Loads a service module as a shared library and passes requests to it through C function
 * pointers. Open finds the exports, Start agrees on the interface version and has to come before
 * Call, and Terminate ends the module while its library is still loaded. During a Call the module
 * answers through callbacks, which fill a ResponseCollector that lives for that one request. The
 * exports for readiness and metrics are optional.
 */
#include "ExtensionModule.h"

#include <dlfcn.h>

#include <cstring>
#include <iostream>
#include <utility>

namespace fenk::host {
namespace {

// Asks ISAPI-style modules to unload for good, not merely to release resources.
constexpr unsigned kTerminateMustUnload = 1u;

std::string LastDlError() {
    // dlerror clears its message as it returns it, so the text is copied at once and a second call
    // would find nothing.
    const char* text = dlerror();
    return text != nullptr ? text : "unknown dynamic loader error";
}

// Collects the module's answer; only the first write of a request counts.
struct ResponseCollector {
    bool written = false;
    THostResponse response;
    std::function<void()> releaseBody;
};

void ReleaseBody(void* context) {
    auto& collector = *static_cast<ResponseCollector*>(context);
    // The function is taken out before it is called, so it runs at most once however often the
    // module asks.
    if (collector.releaseBody) std::exchange(collector.releaseBody, nullptr)();
}

// The plain write callback. context is the collector that Call handed to the module, and the body
// is copied, so the module keeps ownership of its buffer.
void CollectResponse(void* context, int status, const char* contentType, const char* body,
                     std::size_t bodyLength) {
    auto& collector = *static_cast<ResponseCollector*>(context);
    if (collector.written) return;
    collector.written = true;
    collector.response.status = status;
    collector.response.contentType = contentType != nullptr ? contentType : "";
    // A null body counts as empty whatever length comes with it. The length decides where the body
    // ends, so zero bytes in it are kept.
    collector.response.body.assign(body != nullptr ? body : "", body != nullptr ? bodyLength : 0);
}

// Header names and values that could split the answer's header are dropped.
bool SafeHeaderText(const char* text) {
    if (text == nullptr || *text == '\0') return false;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '\r' || *c == '\n') return false;
    }
    return true;
}

void CollectResponseWithHeaders(void* context, int status, const char* contentType,
                                const char* const* headers, std::size_t headerPairs, const char* body,
                                std::size_t bodyLength) {
    auto& collector = *static_cast<ResponseCollector*>(context);
    // Needed although CollectResponse tests it too: without it a second write would add its
    // headers to the first answer.
    if (collector.written) return;
    CollectResponse(context, status, contentType, body, bodyLength);
    for (std::size_t i = 0; headers != nullptr && i < headerPairs; ++i) {
        // The headers are one flat array of names and values: pair 0 is at indexes 0 and 1, pair 1
        // at 2 and 3.
        const char* name = headers[2 * i];
        const char* value = headers[2 * i + 1];
        // A header may have an empty value but not an empty name. SafeHeaderText refuses empty
        // text, so the empty value is let through separately.
        if (SafeHeaderText(name) && value != nullptr && (*value == '\0' || SafeHeaderText(value))) {
            collector.response.headers.emplace_back(name, value);
        }
    }
}

template <class Fn>
Fn Resolve(void* library, const char* name) {
    // Null when the library has no such export; the caller has to test for it.
    return reinterpret_cast<Fn>(dlsym(library, name));
}

}  // namespace

void TExtensionModule::LibraryCloser::operator()(void* handle) const {
    if (handle != nullptr) dlclose(handle);
}

TExtensionModule::TExtensionModule(std::string path, std::unique_ptr<void, LibraryCloser> library)
    : path_(std::move(path)), library_(std::move(library)) {}

std::unique_ptr<TExtensionModule> TExtensionModule::Open(const std::string& path, std::string* error) {
    // RTLD_NOW makes an unresolved function fail here instead of in the middle of a request.
    // RTLD_LOCAL keeps a module's symbols from resolving those of libraries loaded later.
    std::unique_ptr<void, LibraryCloser> library(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!library) {
        // The loader's text usually starts with the path, which the caller names already.
        *error = LastDlError();
        // Finding the prefix at position 0 means the text starts with it; the 2 covers the colon
        // and the space.
        if (error->rfind(path + ": ", 0) == 0) error->erase(0, path.size() + 2);
        return nullptr;
    }
    std::unique_ptr<TExtensionModule> module(new TExtensionModule(path, std::move(library)));
    void* handle = module->library_.get();
    module->getExtensionVersion_ = Resolve<FenkGetExtensionVersionFn>(handle, "GetExtensionVersion");
    module->httpExtensionProc_ = Resolve<FenkHttpExtensionProcFn>(handle, "HttpExtensionProc");
    module->terminateExtension_ = Resolve<FenkTerminateExtensionFn>(handle, "TerminateExtension");
    if (!module->getExtensionVersion_ || !module->httpExtensionProc_ || !module->terminateExtension_) {
        *error = "the module does not export GetExtensionVersion, HttpExtensionProc and TerminateExtension";
        return nullptr;
    }
    // These two may be missing, so a null pointer is no error here; Ready and ReportMetrics test
    // for it.
    module->getExtensionReadiness_ = Resolve<FenkGetExtensionReadinessFn>(handle, "GetExtensionReadiness");
    module->getExtensionMetrics_ = Resolve<FenkGetExtensionMetricsFn>(handle, "GetExtensionMetrics");
    return module;
}

// The destructor body runs before the members are destroyed, so the module is ended before
// library_ unloads its code.
TExtensionModule::~TExtensionModule() { Terminate(); }

bool TExtensionModule::Start(const TModuleStartInfo& info, std::string* error) {
    // The texts in host are borrowed from info and path_, not copied.
    FenkHostInfo host{};
    host.interface_version = FENK_EXTENSION_INTERFACE_VERSION;
    host.home_dir = info.homeDir.c_str();
    host.module_path = path_.c_str();
    host.worker_threads = info.workerThreads;
    host.listen_address = info.listenAddress.c_str();
    host.listen_port = info.listenPort;
    FenkExtensionVersion version{};
    if (getExtensionVersion_(&host, &version) == 0) {
        *error = "GetExtensionVersion refused to start the module";
        return false;
    }
    if (version.interface_version < FENK_EXTENSION_INTERFACE_VERSION_MIN ||
        version.interface_version > FENK_EXTENSION_INTERFACE_VERSION) {
        *error = "the module speaks interface version " + std::to_string(version.interface_version) +
                 ", the host " + std::to_string(FENK_EXTENSION_INTERFACE_VERSION_MIN) + " to " +
                 std::to_string(FENK_EXTENSION_INTERFACE_VERSION);
        // It did start: let it release what it holds.
        started_ = true;
        // Terminate does nothing while started_ is false, which is why it is set just before.
        Terminate();
        return false;
    }
    // The length is bounded by the array, because a description that fills it has no closing zero.
    description_.assign(version.description, strnlen(version.description, sizeof version.description));
    if (version.interface_version < 2) {
        // Exports of the same name in a version 1 module mean something else, or nothing.
        getExtensionReadiness_ = nullptr;
        getExtensionMetrics_ = nullptr;
    }
    started_ = true;
    return true;
}

// Works on a copy of the request, so the caller's stays unchanged while the callbacks are filled
// in. The collector is local, so the callbacks must not be used after the module has returned.
THostResponse TExtensionModule::Call(const FenkRequest& request, std::function<void()> releaseBody) const {
    ResponseCollector collector;
    collector.releaseBody = std::move(releaseBody);
    FenkRequest withAnswer = request;
    withAnswer.write_ex = &CollectResponseWithHeaders;
    withAnswer.release_body = &ReleaseBody;
    // The module can answer through CollectResponse or through write_ex. Both fill the same
    // collector, so the first write wins across the two.
    const int handled = httpExtensionProc_(&withAnswer, &CollectResponse, &collector);
    // The written flag decides, not the return value: an answer is passed on even when the module
    // reports failure.
    if (!collector.written) {
        std::cerr << "fenkserver: module " << path_ << " gave no answer to " << request.method << ' '
                  << request.script_name << request.path_info << (handled ? "" : " (and reported failure)")
                  << '\n';
        return TextResponse(500, "The service module gave no answer.");
    }
    // Interim 1xx statuses are refused too, since this has to be the final answer.
    if (collector.response.status < 200 || collector.response.status > 599) {
        std::cerr << "fenkserver: module " << path_ << " answered with invalid HTTP status "
                  << collector.response.status << '\n';
        return TextResponse(500, "The service module gave an invalid answer.");
    }
    // A member of a local object is not moved on return by itself; std::move saves copying the
    // body.
    return std::move(collector.response);
}

void TExtensionModule::Terminate() {
    if (!started_) return;
    // Cleared before the call, so an explicit Terminate followed by the destructor ends the module
    // once.
    started_ = false;
    terminateExtension_(kTerminateMustUnload);
}

bool TExtensionModule::Ready(std::string* reason) const {
    if (!started_) {
        *reason = "the module is not started";
        return false;
    }
    // A module without the export counts as ready as soon as it is started.
    if (getExtensionReadiness_ == nullptr) return true;
    char text[256] = {};
    if (getExtensionReadiness_(text, sizeof text) != 0) return true;
    // Read up to the first zero or the end of the buffer, whichever comes first.
    reason->assign(text, strnlen(text, sizeof text));
    if (reason->empty()) *reason = "not ready";
    return false;
}

void TExtensionModule::ReportMetrics(const FenkMetricSink& sink) const {
    // Reports nothing for a version 1 module, because Start has cleared the pointer.
    if (started_ && getExtensionMetrics_ != nullptr) getExtensionMetrics_(&sink);
}

}  // namespace fenk::host
