#pragma once
#include <optional>
#include <string>

namespace fenk::host {

// fenkserver --replay ID [--url URL] [--token T]: asks the module's
// administration page to process kept delivery ID again, as its replay button
// does. URL defaults to the listen address of the home's FENK.INI and
// /Nb_Olo/beheer/; the token to [Beheer] Token of that FENK.INI (so it need not
// appear in the process list). Exit status 0 when the replay answered 0, 1 for
// another result, 2 when it could not ask.
int RunReplay(const std::string& homeDir, const std::string& id, const std::optional<std::string>& url,
              const std::optional<std::string>& token);

}  // namespace fenk::host
