#pragma once
// The administration page of the module, /<module>/beheer/: the intake
// register as an error store. The list (open failures first, with filters
// and pages), one delivery in detail (/beheer/<id>), a chart of the last
// days, a failure processed again (/beheer/replay) or marked handled with a
// note (/beheer/<id>/afgehandeld); the same as JSON with ?format=json. A kept
// text is shown only with personal data masked, never whole.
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

struct TBeheerServices {
    // Runs fn on the register of the module's database; false when the database or its register is missing.
    std::function<bool(const std::function<void(TIntakeRegister&)>& fn)> withRegister;
    // Processes a message text again as a new delivery with this DMS code.
    std::function<TReplayOutcome(const std::string& text, const std::string& dmsCode)> replay;
    // What a result code means, in the words of the service's table of codes.
    std::function<std::string(int code)> describe;
};

void HandleBeheerRequest(const platform::TWebRequest& request, platform::TWebResponse& response,
                         const TBeheerServices& services);

}  // namespace fenk
