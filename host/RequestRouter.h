#pragma once
// Hands each request to the module named by the first segment of its path.
#include "HostMessages.h"
#include "ModuleTable.h"

namespace fenk::host {

class TRequestRouter {
public:
    explicit TRequestRouter(const TModuleTable& modules) : modules_(modules) {}

    // Runs on a worker thread; never throws.
    THostResponse Handle(const THostRequest& request) const;

private:
    const TModuleTable& modules_;
};

}  // namespace fenk::host
