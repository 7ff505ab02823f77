// The exported entry points of Nb_Olo.so: thin C shims over the module.
#pragma GCC visibility push(default)
#include "fenk_extension.h"
#pragma GCC visibility pop

#include "service/ModuleExtension.h"

extern "C" {

// Must have succeeded once before requests come in; until then HttpExtensionProc answers with
// status 500.
int GetExtensionVersion(const FenkHostInfo* host, FenkExtensionVersion* version) {
    return fenk::ModuleGetExtensionVersion(host, version);
}

int HttpExtensionProc(const FenkRequest* request, FenkWriteResponse write, void* context) {
    return fenk::ModuleHttpExtensionProc(request, write, context);
}

// A request in progress holds its own reference to the application and can still finish.
int TerminateExtension(unsigned flags) { return fenk::ModuleTerminateExtension(flags); }

// Writes reason only when not ready, cut to reason_size.
int GetExtensionReadiness(char* reason, size_t reason_size) {
    return fenk::ModuleGetExtensionReadiness(reason, reason_size);
}

int GetExtensionMetrics(const FenkMetricSink* sink) { return fenk::ModuleGetExtensionMetrics(sink); }
}
