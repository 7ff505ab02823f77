#pragma once
// The reference data every OLO message needs before it can be processed:
// default keys from the settings, the case handler and the address kinds.
#include <optional>
#include <string>

#include "data/DataModule.h"
#include "olo/Outcome.h"

namespace fenk {

struct TOloReferenties {
    int defaultPermitKindKey = -1;
    std::string caseHandlerCode;
    int preConsultationKindKey = -1;
    int defaultActivityKey = -1;
    int defaultParcelKey = -1;
    std::string applicantAddressKind;
    std::string representativeAddressKind;
};

// What loading the references found: nullopt when all are present, else the
// outcome that names the first one missing (UnknownPermitKind … NoAddressKind).
using TMissingReference = std::optional<TOutcome>;

// Loads the references in a fixed order and stops at the first one missing.
// One statement for all of them, or one by one when that statement cannot
// run; both give the same answer for the same data.
TMissingReference LoadReferences(TDataModule& dataModule, TOloReferenties& references);
// The settings LoadReferences reads, read ahead (where the connection reads ahead).
void ReadReferenceSettingsAhead(TDataModule& dataModule);
// The two ways LoadReferences has: nullopt when the one statement cannot run.
std::optional<TMissingReference> LoadReferencesTogether(TDataModule& dataModule, TOloReferenties& references);
TMissingReference LoadReferencesOneByOne(TDataModule& dataModule, TOloReferenties& references);

// The key n of setting item (section "Koppeling OLO", "N2") when table has a row n; else -1.
int LookupSettingKey(TDataModule& dataModule, const std::string& item, const std::string& table);
// The "Dossierbehandelaar" setting when it names an employee; else empty.
std::string LookupCaseHandler(TDataModule& dataModule);
// TbAdresSoort code for an LVO tag of the permit module: the DvCode of the
// first row (by key) with that tag, even when it is empty; only without such a
// row the default code, when that exists for the module; else empty.
std::string LookupAddressKind(TDataModule& dataModule, const std::string& tag,
                              const std::string& defaultCode);

}  // namespace fenk
