#pragma once
// What stands behind the module's exported entry points. Kept apart from the
// exports themselves so test programs can drive the module in-process.
#include "fenk_extension.h"

namespace fenk {

int ModuleGetExtensionVersion(const FenkHostInfo* host, FenkExtensionVersion* version) noexcept;
int ModuleHttpExtensionProc(const FenkRequest* request, FenkWriteResponse write, void* context) noexcept;
int ModuleTerminateExtension(unsigned flags) noexcept;
int ModuleGetExtensionReadiness(char* reason, size_t reasonSize) noexcept;
int ModuleGetExtensionMetrics(const FenkMetricSink* sink) noexcept;

// Registers IOloService and TOloService once per process.
void RegisterServiceUnits();

}  // namespace fenk
