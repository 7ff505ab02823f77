// A service module for the host's own tests: answers what the host passed
// on about the connection, after the delay its query asks for
// ("?sleep=MS"), so tests can keep worker threads busy without a database.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "fenk_extension.h"

extern "C" {

__attribute__((visibility("default"))) int GetExtensionVersion(const FenkHostInfo*,
                                                               FenkExtensionVersion* version) {
    version->interface_version = FENK_EXTENSION_INTERFACE_VERSION;
    std::strncpy(version->description, "host probe", sizeof(version->description) - 1);
    return 1;
}

__attribute__((visibility("default"))) int HttpExtensionProc(const FenkRequest* request,
                                                             FenkWriteResponse write, void* context) {
    const char* sleep = std::strstr(request->query_string, "sleep=");
    if (sleep != nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(sleep + 6)));
    const std::string body = "is_https=" + std::to_string(request->is_https) + "\nclient_subject=" +
                             (request->client_subject ? request->client_subject : "(none)") +
                             "\nbody_length=" + std::to_string(request->body_length) + "\n";
    write(context, 200, "text/plain", body.data(), body.size());
    return 1;
}

__attribute__((visibility("default"))) int TerminateExtension(unsigned) { return 1; }
}
