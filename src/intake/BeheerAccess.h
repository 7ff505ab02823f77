#pragma once
// Who may see the administration page: it is a door into personal data, so
// every request passes all of these checks, and a replay two more.
#include <string>
#include <string_view>

#include "intake/IntakeSettings.h"
#include "web/WebRequest.h"

namespace fenk {

struct TAccessDecision {
    int status = 200;           // 200: allowed; else the answer's HTTP status
    std::string reason;         // for the log: what failed (never a token)
    int retryAfterSeconds = 0;  // a 429's Retry-After
    bool Allowed() const { return status == 200; }
};

// Switched on, a peer on loopback or in Toegang, no forwarding headers, a Host
// header the host listens on (or in Hosts), and the token.
TAccessDecision CheckBeheerAccess(const platform::TWebRequest& request, const TBeheerSettings& settings);
// A replay: also an Origin of this very host, and a form token this process gave out.
TAccessDecision CheckReplayRequest(const platform::TWebRequest& request, std::string_view formToken);

// The token an Authorization header value carries: a bearer token, or the
// password of basic authentication; "" for any other or malformed value.
std::string TokenFromAuthorization(std::string_view value);

// Equal texts, compared in a time that does not depend on where they differ.
bool TokensEqual(std::string_view a, std::string_view b);

// Form tokens of the pages this process served; valid for an hour.
std::string IssueFormToken();
bool FormTokenValid(std::string_view token);

}  // namespace fenk
