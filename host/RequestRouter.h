#pragma once
// Answers the host's own endpoints and hands every other request to the
// module named by the first segment of its path.
#include "HealthEndpoints.h"
#include "HostMessages.h"
#include "HostMetrics.h"
#include "HostSettings.h"
#include "ModuleTable.h"

namespace fenk::host {

struct TRoute;

class TRequestRouter {
public:
    TRequestRouter(const TModuleTable& modules, THostMetrics& metrics, const THostSettings& settings)
        : modules_(modules),
          metrics_(metrics),
          health_(modules, metrics, settings.metricsAllowFrom),
          trustedProxies_(settings.trustedProxies) {}

    // Runs on a worker thread; never throws. The body may be freed (emptied)
    // before the answer when the module says it has read it.
    THostResponse Handle(THostRequest& request) const;

private:
    THostResponse CallModule(const TModuleTable::TLoaded& loaded, THostRequest& request,
                             const TRoute& route) const;

    const TModuleTable& modules_;
    THostMetrics& metrics_;
    THealthEndpoints health_;
    TAddressRanges trustedProxies_;
};

}  // namespace fenk::host
