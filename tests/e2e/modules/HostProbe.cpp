// A service module for the host's own tests: answers what the host passed
// on about the connection, after the delay its query asks for
// ("?sleep=MS"), so tests can keep worker threads busy without a database.
// While it sleeps, <home>/probe-sleeping holds how many calls sleep.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "fenk_extension.h"

namespace {

std::string sleepingFile;
std::atomic<int> sleeping{0};

void ShowSleeping(int count) {
    std::ofstream(sleepingFile + ".tmp") << count << '\n';
    std::rename((sleepingFile + ".tmp").c_str(), sleepingFile.c_str());
}

void Sleep(int milliseconds) {
    ShowSleeping(++sleeping);
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    ShowSleeping(--sleeping);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int GetExtensionVersion(const FenkHostInfo* host,
                                                               FenkExtensionVersion* version) {
    sleepingFile = std::string(host->home_dir) + "probe-sleeping";
    version->interface_version = FENK_EXTENSION_INTERFACE_VERSION;
    std::strncpy(version->description, "host probe", sizeof(version->description) - 1);
    return 1;
}

__attribute__((visibility("default"))) int HttpExtensionProc(const FenkRequest* request,
                                                             FenkWriteResponse write, void* context) {
    const char* sleep = std::strstr(request->query_string, "sleep=");
    if (sleep != nullptr) Sleep(std::atoi(sleep + 6));
    const std::string body = "is_https=" + std::to_string(request->is_https) + "\nclient_subject=" +
                             (request->client_subject ? request->client_subject : "(none)") +
                             "\nbody_length=" + std::to_string(request->body_length) + "\n";
    write(context, 200, "text/plain", body.data(), body.size());
    return 1;
}

__attribute__((visibility("default"))) int TerminateExtension(unsigned) { return 1; }
}
