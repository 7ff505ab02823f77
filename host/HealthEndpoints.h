#pragma once
// The host's own endpoints, answered before any module routing:
//   /healthz  the process serves (always 200 "ok")
//   /readyz   every loaded module reports ready (200 "ready", else 503 with the reason)
//   /metrics  the Prometheus text exposition, only to peers in MetricsAllowFrom (else 403)
#include <optional>
#include <string_view>

#include "HostMessages.h"
#include "HostMetrics.h"
#include "ModuleTable.h"
#include "infrastructure/AddressRanges.h"

namespace fenk::host {

class THealthEndpoints {
public:
    THealthEndpoints(const TModuleTable& modules, const THostMetrics& metrics,
                     TAddressRanges metricsAllowFrom)
        : modules_(modules), metrics_(metrics), metricsAllowFrom_(std::move(metricsAllowFrom)) {}

    static bool IsHostPath(std::string_view path);
    // The answer for one of the host's paths (see IsHostPath).
    THostResponse Handle(const THostRequest& request, std::string_view path) const;

private:
    THostResponse Readiness() const;
    THostResponse Metrics(const std::string& peerAddress) const;

    const TModuleTable& modules_;
    const THostMetrics& metrics_;
    TAddressRanges metricsAllowFrom_;
};

}  // namespace fenk::host
