#pragma once
// The administration page of the module, /<module>/beheer/: the intake
// register's recent deliveries, counts per result code per day as a chart
// drawn in the page, and a button per kept failure that processes it again;
// the same as JSON with ?format=json. Kept texts are never served.
#include <functional>
#include <optional>
#include <string>

#include "intake/IntakeRegister.h"
#include "web/WebRequest.h"

namespace fenk {

struct TReplayOutcome {
    std::optional<int> result;  // nullopt: the call ended with a fault
    std::string error;          // the fault's text, masked
};

// What a result code means to an operator; empty for a code the service does not give.
using TDescribeResult = std::function<std::string(int code)>;

struct TBeheerServices {
    // Runs fn on the register of the module's database; false when the database or its register is missing.
    std::function<bool(const std::function<void(TIntakeRegister&)>& fn)> withRegister;
    // Processes a message text again as a new delivery with this DMS code.
    std::function<TReplayOutcome(const std::string& text, const std::string& dmsCode)> replay;
    TDescribeResult describe;
};

void HandleBeheerRequest(const platform::TWebRequest& request, platform::TWebResponse& response,
                         const TBeheerServices& services);

}  // namespace fenk
