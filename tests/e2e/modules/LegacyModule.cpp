// A module of interface version 1: only the three original entry points, no
// readiness and no metrics. The host must load it, count it ready and report
// its requests.
#include <cstdio>
#include <cstring>

#pragma GCC visibility push(default)
#include "fenk_extension.h"
#pragma GCC visibility pop

extern "C" {

int GetExtensionVersion(const FenkHostInfo*, FenkExtensionVersion* version) {
    version->interface_version = 1;
    std::snprintf(version->description, sizeof version->description, "%s", "legacy test module");
    return 1;
}

int HttpExtensionProc(const FenkRequest*, FenkWriteResponse write, void* context) {
    const char* body = "legacy module answer\n";
    write(context, 200, "text/plain; charset=utf-8", body, std::strlen(body));
    return 1;
}

int TerminateExtension(unsigned) { return 1; }
}
