#include "olo/TOloReferenties.h"

#include "data/UToepOp.h"
#include "infrastructure/TextHelpers.h"
#include "olo/TObjAanvraagTag.h"

namespace fenk {

namespace {

const char* const kSection = "Koppeling OLO";

}  // namespace

int LookupSettingKey(TFrmDataModule& dataModule, const std::string& item, const std::string& table) {
    const int key = dataModule.ReadSetting(kSection, item, "N2").AsInteger();
    // table comes from this unit's own list of reference tables, never from a message.
    const std::string found =
        FirstText(dataModule.TblTbWorker, "select dnkey from " + table + " where dnkey = :key",
                  {{"key", Key(key)}}, "dnkey");
    return found.empty() ? -1 : key;
}

std::string LookupCaseHandler(TFrmDataModule& dataModule) {
    const std::string code = dataModule.ReadSetting(kSection, "Dossierbehandelaar", "S").text;
    if (code.empty()) return std::string();
    const std::string found =
        FirstText(dataModule.TblTbWorker, "select dvCode from TbMedewerkers where dvCode = :code",
                  {{"code", code}}, "dvCode");
    return found.empty() ? std::string() : code;
}

std::string LookupAddressKind(TFrmDataModule& dataModule, const std::string& tag,
                              const std::string& defaultCode) {
    const std::string letterPattern = "%" + TToepOp::ModuleLetter(kModuleTypeOmgevingsvergunning) + "%";
    const std::string byTag = FirstText(
        dataModule.TblTbWorker,
        "select dvcode from TbAdresSoort where upper(DvLvoTag) = upper(:tag) and DVVANTOEPOP like :letter",
        {{"tag", tag}, {"letter", letterPattern}}, "dvcode");
    if (!byTag.empty()) return byTag;
    const std::string byDefault =
        FirstText(dataModule.TblTbWorker,
                  "select dvcode from TbAdresSoort where DvCode = :code and DVVANTOEPOP like :letter",
                  {{"code", defaultCode}, {"letter", letterPattern}}, "dvcode");
    return byDefault.empty() ? std::string() : defaultCode;
}

int LoadReferences(TFrmDataModule& dataModule, TOloReferenties& references) {
    dataModule.ForgetSettings();
    references.defaultPermitKindKey = LookupSettingKey(dataModule, "Onbekende vergunning", "TbSoortOmgVerg");
    if (references.defaultPermitKindKey == -1) return 4;
    references.caseHandlerCode = LookupCaseHandler(dataModule);
    if (references.caseHandlerCode.empty()) return 5;
    references.preConsultationKindKey = LookupSettingKey(dataModule, "Vooroverleg", "TbSoortOmgVerg");
    if (references.preConsultationKindKey == -1) return 6;
    references.defaultActivityKey = LookupSettingKey(dataModule, "Onbekende Activiteit", "TbSrtToestemming");
    if (references.defaultActivityKey == -1) return 7;
    references.defaultParcelKey = LookupSettingKey(dataModule, "DummyLokatiePerceelKey", "TbPerceelAdressen");
    if (references.defaultParcelKey == -1) return 8;
    references.applicantAddressKind = LookupAddressKind(dataModule, "<LVO:isAangevraagdDoor>", "AVR");
    if (references.applicantAddressKind.empty()) return 10;
    references.representativeAddressKind = LookupAddressKind(dataModule, "<LVO:heeftGemachtigde>", "GEM");
    if (references.representativeAddressKind.empty()) return 10;
    return 0;
}

}  // namespace fenk
