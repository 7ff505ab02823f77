#pragma once
// Case folders and the default hyperlink, from the path templates of the settings table.
#include <string>
#include <vector>

#include "infrastructure/DateTime.h"
#include "platform/ClientDataSet.h"

namespace fenk {

std::string GetDefaultHyperlink(platform::TClientDataSet& dataset, int moduleType, const std::string& caseCode,
                                int moduleSubKind, TDateTime caseDate);

// The folder paths a new case gets (templates read and expanded now, inside
// the message's transaction) ...
std::vector<std::string> CollectCaseFolders(platform::TClientDataSet& dataset, int moduleType,
                                            const std::string& caseCode, int moduleSubKind, TDateTime caseDate);
// ... and made once the transaction has committed; failures in one notice.
void MakeCaseFolders(const std::vector<std::string>& paths);
// Both at once.
void CreateCaseFolders(platform::TClientDataSet& dataset, int moduleType, const std::string& caseCode,
                       int moduleSubKind, TDateTime caseDate);

}  // namespace fenk
