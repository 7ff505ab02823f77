#pragma once
// The intake register of the module's database, reached as a SOAP call
// reaches the database: through a worker of its own.
#include <functional>
#include <optional>

#include "intake/IntakeRegister.h"

namespace fenk {

// Runs fn on the register; false when the database or its register is missing
// or the database does not answer.
bool WithModuleRegister(const std::function<void(TIntakeRegister&)>& fn);

// The register's open failures for /metrics, counted at most every half
// minute; nullopt while the module is not ready or has no register.
std::optional<double> OpenFailuresForMetrics();

}  // namespace fenk
