#include "service/ModuleExtension.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "data/SessionPool.h"
#include "infrastructure/Configuration.h"
#include "infrastructure/ServiceLog.h"
#include "intake/IntakeSettings.h"
#include "service/ModuleMetrics.h"
#include "service/ModuleReadiness.h"
#include "service/ModuleRegister.h"
#include "service/ModuleVersion.h"
#include "service/OloService.h"
#include "service/OloServiceInterface.h"
#include "service/ServiceWebModule.h"
#include "web/WebApplication.h"

namespace fenk {

namespace {

std::mutex applicationLock;
std::shared_ptr<platform::TWebApplication> application;

// What a host of interface version 2 told us at start-up; written once, before any request.
struct THostFacts {
    bool version2 = false;
    bool releasesBody = false;  // version 3: FenkRequest.release_body is filled
    std::string listenAddress;
    unsigned short listenPort = 0;
};
THostFacts hostFacts;

std::shared_ptr<platform::TWebApplication> CurrentApplication() {
    std::lock_guard guard(applicationLock);
    return application;
}

std::string Text(const char* value) { return value ? std::string(value) : std::string(); }

platform::TWebRequest ToWebRequest(const FenkRequest& r) {
    platform::TWebRequest request;
    request.Method = Text(r.method);
    request.ScriptName = Text(r.script_name);
    request.PathInfo = Text(r.path_info);
    request.Query = Text(r.query_string);
    request.Host = Text(r.host);
    request.ServerPort = r.server_port;
    request.IsHttps = r.is_https != 0;
    request.ContentType = Text(r.content_type);
    if (r.soap_action) request.SoapAction = r.soap_action;
    if (r.body) request.Content = std::string_view(r.body, r.body_length);
    if (!hostFacts.version2) return request;
    request.HostInfoKnown = true;
    request.PeerAddress = Text(r.peer_address);
    for (size_t i = 0; r.headers && i < r.header_pairs; ++i)
        request.Headers.emplace_back(Text(r.headers[2 * i]), Text(r.headers[2 * i + 1]));
    request.Forwarded = r.forwarded != 0;
    request.HostHeader = Text(r.host_header);
    request.ListenAddress = hostFacts.listenAddress;
    request.ListenPort = hostFacts.listenPort;
    return request;
}

// A request this large leaves megabytes of freed parse trees and texts spread
// over the worker threads' malloc arenas, which glibc keeps; hand them back.
constexpr std::size_t kLargeRequestBytes = 1 << 20;

// Message texts and request bodies of a megabyte or more get pages of their
// own, returned the moment they are freed. Without a fixed threshold glibc
// raises it to the largest block freed so far (up to 32 MiB), and those blocks
// then stay in the heap for good.
constexpr int kLargeBlockBytes = 1 << 20;

void KeepLargeBlocksApart() noexcept { mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes); }

void ReturnFreedMemory(const FenkRequest& request) noexcept {
    if (request.body_length >= kLargeRequestBytes) malloc_trim(0);
}

// What keeps a part of the module shut is said when the host starts, not at
// the first request: the log is switched on for it only then.
void ReportSettingsAtStart() {
    TConfiguration& configuration = TConfiguration::Instance();
    if (!configuration.ReadConfiguration("FENK.INI")) return;  // the host has said why already
    const auto beheer = BeheerSettings();
    if (!beheer->enabled || beheer->error.empty()) return;
    const auto settings = configuration.Snapshot();
    TServiceLog::Instance().Configure(settings->LogFilePath, settings->LogLevel, settings->HidePersonalData);
    ReportBeheerSettings();
}

void WriteError(FenkWriteResponse write, void* context, const char* text) noexcept {
    write(context, 500, "text/plain; charset=utf-8", text, std::char_traits<char>::length(text));
}

}  // namespace

void RegisterServiceUnits() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterIOloService(platform::InvRegistry());
        RegisterTOloService(platform::InvRegistry());
    });
}

int ModuleGetExtensionVersion(const FenkHostInfo* host, FenkExtensionVersion* version) noexcept {
    if (!host || !version || host->interface_version < FENK_EXTENSION_INTERFACE_VERSION_MIN) return 0;
    try {
        if (host->home_dir && *host->home_dir) SetProgramDir(host->home_dir);
        ReportSettingsAtStart();
        KeepLargeBlocksApart();
        // One database session per request the host can run at once.
        if (host->interface_version >= 2) SetDefaultPoolSize(host->worker_threads);
        TModuleMetrics::Instance().SetPoolStatsProvider(&ModulePoolStats);
        TModuleMetrics::Instance().SetOpenFailuresProvider(&OpenFailuresForMetrics);
        hostFacts = {};
        if (host->interface_version >= 2) {
            hostFacts.version2 = true;
            hostFacts.listenAddress = Text(host->listen_address);
            hostFacts.listenPort = host->listen_port;
        }
        hostFacts.releasesBody = host->interface_version >= 3;
        // Found now, while the path the host loaded us by still holds.
        const std::string path = ModuleFilePath();
        RegisterServiceUnits();
        auto app = std::make_shared<platform::TWebApplication>(
            [] { return std::make_unique<TServiceWebModule>(platform::InvRegistry()); });
        {
            std::lock_guard guard(applicationLock);
            application = std::move(app);
        }
        // An older host refuses a module of a version it does not know.
        version->interface_version = std::min(host->interface_version, FENK_EXTENSION_INTERFACE_VERSION);
        std::snprintf(version->description, sizeof version->description, "%s %s",
                      ModuleNameFromFile(path).c_str(), FileVersionText(path).c_str());
        return 1;
    } catch (...) {
        return 0;
    }
}

int ModuleHttpExtensionProc(const FenkRequest* request, FenkWriteResponse write, void* context) noexcept {
    if (!write) return 0;
    if (!request) {
        WriteError(write, context, "No request was passed to the module");
        return 0;
    }
    auto app = CurrentApplication();
    if (!app) {
        WriteError(write, context, "The module was not started (GetExtensionVersion was not called)");
        return 0;
    }
    platform::TWebResponse response;
    try {
        platform::TWebRequest webRequest = ToWebRequest(*request);
        if (hostFacts.releasesBody && request->release_body) {
            webRequest.ReleaseContent = [&webRequest, request, context] {
                webRequest.Content = {};
                request->release_body(context);
            };
        }
        response = app->HandleRequest(webRequest);
    } catch (...) {
        // Only copying the request can fail here (out of memory).
        WriteError(write, context, "The module could not take in the request");
        return 0;
    }
    if (!response.Headers.empty() && hostFacts.version2 && request->write_ex) {
        std::vector<const char*> headers;
        for (const auto& [name, value] : response.Headers) {
            headers.push_back(name.c_str());
            headers.push_back(value.c_str());
        }
        request->write_ex(context, response.StatusCode, response.ContentType.c_str(), headers.data(),
                          response.Headers.size(), response.Content.data(), response.Content.size());
    } else {
        write(context, response.StatusCode, response.ContentType.c_str(), response.Content.data(),
              response.Content.size());
    }
    response = {};
    ReturnFreedMemory(*request);
    return 1;
}

int ModuleTerminateExtension(unsigned) noexcept {
    try {
        std::lock_guard guard(applicationLock);
        application.reset();
    } catch (...) {
        // A C entry point: the host is stopping the module, and nothing may cross back into it.
    }
    return 1;
}

int ModuleGetExtensionReadiness(char* reason, size_t reasonSize) noexcept {
    try {
        const TReadiness readiness =
            CurrentApplication() ? ModuleReadiness() : TReadiness{false, "the module is not started"};
        if (!readiness.ready && reason != nullptr && reasonSize > 0)
            std::snprintf(reason, reasonSize, "%s", readiness.reason.c_str());
        return readiness.ready ? 1 : 0;
    } catch (...) {
        if (reason != nullptr && reasonSize > 0) std::snprintf(reason, reasonSize, "%s", "readiness unknown");
        return 0;
    }
}

int ModuleGetExtensionMetrics(const FenkMetricSink* sink) noexcept {
    if (sink == nullptr || sink->sample == nullptr || sink->histogram == nullptr) return 0;
    try {
        TModuleMetrics::Instance().Report(*sink);
        return 1;
    } catch (...) {
        return 0;
    }
}

}  // namespace fenk
