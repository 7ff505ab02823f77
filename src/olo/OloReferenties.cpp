/*
 * Finds the keys and codes that the settings section refers to, and checks that their rows exist.
 * LoadReferences first tries one union statement for all of them and falls back to separate
 * look-ups only when that statement cannot run. Both ways check in the same order and stop at the
 * first missing reference, whose outcome they return, leaving the later fields unassigned. All
 * look-ups run on TblTbWorker, so a caller must not be reading rows from it meanwhile.
 */
#include "olo/OloReferenties.h"

#include <optional>
#include <vector>

#include "data/ApplicationContext.h"
#include "data/DatasetHelpers.h"
#include "infrastructure/TextHelpers.h"

namespace fenk {

namespace {

const char* const kSection = "Koppeling OLO";

}  // namespace

// The setting's number counts only when the table has a row with that key; otherwise the result is
// -1, the one value callers test for.
int LookupSettingKey(TDataModule& dataModule, const std::string& item, const std::string& table) {
    const int key = dataModule.ReadSetting(kSection, item, "N2").AsInteger();
    // table comes from this unit's own list of reference tables, never from a message.
    const std::string found =
        FirstText(dataModule.TblTbWorker, "select dnkey from " + table + " where dnkey = :key",
                  {{"key", Key(key)}}, "dnkey");
    return found.empty() ? -1 : key;
}

std::string LookupCaseHandler(TDataModule& dataModule) {
    const std::string code = dataModule.ReadSetting(kSection, "Dossierbehandelaar", "S").text;
    // Without a configured code there is nothing to look up, and the empty result already means no
    // case handler.
    if (code.empty()) return std::string();
    const std::string found =
        FirstText(dataModule.TblTbWorker, "select dvCode from TbMedewerkers where dvCode = :code",
                  {{"code", code}}, "dvCode");
    // The query only proves existence: what is returned is the code as configured, not as the row
    // spells it.
    return found.empty() ? std::string() : code;
}

namespace {

// The address-kind rule, for both ways of looking up: a row with the tag
// decides, also when its code is empty (no address kind: 507); the default
// code only counts when no row has the tag.
std::string AddressKindOf(const std::optional<std::string>& firstWithTag, bool defaultExists,
                          const std::string& defaultCode) {
    // The optional keeps a row with an empty code apart from no row at all. An empty code is
    // returned as it is, even when the default exists.
    if (firstWithTag) return *firstWithTag;
    return defaultExists ? defaultCode : std::string();
}

// Rows of the permit module with the tag, first by key: "the first row" is the
// same row whichever statement reads it.
const char* const kAddressKindByTag =
    "TbAdresSoort where upper(DvLvoTag) = upper(:tag) and DVVANTOEPOP like :letter";
const char* const kAddressKindByCode = "TbAdresSoort where DvCode = :code and DVVANTOEPOP like :letter";

}  // namespace

std::string LookupAddressKind(TDataModule& dataModule, const std::string& tag,
                              const std::string& defaultCode) {
    // The percent signs let the module letter stand anywhere in DVVANTOEPOP, which can hold
    // several letters.
    const std::string letterPattern =
        "%" + TApplicationContext::ModuleLetter(kModuleTypeOmgevingsvergunning) + "%";
    const auto code = [](TClientDataSet& d) { return d.FieldByName("dvcode").AsString(); };
    const std::optional<std::string> byTag = FirstRow(
        dataModule.TblTbWorker, std::string("select dvcode from ") + kAddressKindByTag + " order by DNKEY",
        {{"tag", tag}, {"letter", letterPattern}}, code);
    // The false is never looked at here, because a row with the tag decides alone; this also saves
    // the second query.
    if (byTag) return AddressKindOf(byTag, false, defaultCode);
    const bool defaultExists =
        FirstRow(dataModule.TblTbWorker, std::string("select dvcode from ") + kAddressKindByCode,
                 {{"code", defaultCode}, {"letter", letterPattern}}, code)
            .has_value();
    return AddressKindOf(std::nullopt, defaultExists, defaultCode);
}

namespace {

// One look-up of the references: each part of the union is the look-up the
// functions above make, numbered.
struct TReferenceQuery {
    std::string sql;
    TDbParams params;
    int count = 0;

    // order: the column that puts the part's rows in order ("0" when any row will do).
    void Add(const std::string& select, const std::string& condition, TDbParams values,
             const char* order = "0") {
        // The count goes up before it is written, so the first part gets WHAT 1. Every part yields
        // the same three columns, as a union requires.
        sql += (sql.empty() ? "" : " union all ") + std::string("select ") + std::to_string(++count) +
               " as WHAT, " + select + " as CODE, " + order + " as ORDNR from " + condition;
        for (auto& value : values) params.push_back(std::move(value));
    }
    // Sorting by WHAT and then ORDNR applies to the whole union. Within a tag part ORDNR is DNKEY,
    // so its lowest key comes first, just as in LookupAddressKind.
    std::string Sql() const { return sql + " order by WHAT, ORDNR"; }
};

struct TSettingKeys {
    int permitKind, preConsultation, activity, parcel;
};

// The first CODE of every part that found a row; nullopt when the look-up
// cannot run (each reference is then looked up on its own).
std::optional<std::vector<std::optional<std::string>>> LookUpTogether(TDataModule& dataModule,
                                                                      const TSettingKeys& keys,
                                                                      const std::string& handler) {
    const std::string letter = "%" + TApplicationContext::ModuleLetter(kModuleTypeOmgevingsvergunning) + "%";
    TReferenceQuery q;
    // Takes the number Add is about to give as the suffix of the parameter name, so that names
    // stay unique within the one statement. CODE is a constant because only the presence of a row
    // matters.
    const auto byKey = [&](const char* table, int key) {
        const std::string n = std::to_string(q.count + 1);
        q.Add("''", std::string(table) + " where dnkey = :key" + n, {{"key" + n, Key(key)}});
    };
    // Adds two parts, first by tag and then by default code. The default's part must directly
    // follow its tag's part, since the reader finds it at the next number.
    const auto addressKind = [&](const char* tag, const char* code) {
        std::string n = std::to_string(q.count + 1);
        q.Add("dvcode",
              "TbAdresSoort where upper(DvLvoTag) = upper(:tag" + n + ") and DVVANTOEPOP like :letter" + n,
              {{"tag" + n, std::string(tag)}, {"letter" + n, letter}}, "DNKEY");
        // Add has raised the count, so the suffix is worked out again for the second part.
        n = std::to_string(q.count + 1);
        q.Add("dvcode", "TbAdresSoort where DvCode = :code" + n + " and DVVANTOEPOP like :letter" + n,
              {{"code" + n, std::string(code)}, {"letter" + n, letter}});
    };
    // The order of these calls fixes the part numbers that LoadReferencesTogether reads: 1 permit
    // kind, 2 case handler, 3 pre-consultation, 4 activity, 5 parcel, 6 and 7 applicant, 8 and 9
    // representative. Moving or inserting a call means changing those numbers too.
    byKey("TbSoortOmgVerg", keys.permitKind);
    q.Add("dvCode", "TbMedewerkers where dvCode = :code2", {{"code2", handler}});
    byKey("TbSoortOmgVerg", keys.preConsultation);
    byKey("TbSrtToestemming", keys.activity);
    byKey("TbPerceelAdressen", keys.parcel);
    addressKind("<LVO:isAangevraagdDoor>", "AVR");
    addressKind("<LVO:heeftGemachtigde>", "GEM");
    TClientDataSet& dataset = dataModule.TblTbWorker;
    std::optional<std::vector<std::optional<std::string>>> found;
    if (OpenLookup(dataset, q.Sql(), q.params)) {
        // Starts with an empty slot for each part, so a part without rows stays nullopt.
        found.emplace(q.count);
        for (dataset.First(); !dataset.Eof(); dataset.Next()) {
            const long long what = dataset.FieldByName("WHAT").AsLargeInt();
            auto& slot = (*found)[static_cast<std::size_t>(what - 1)];
            // Only the first row of a part fills its slot; later rows with the same tag are passed
            // over. A row with an empty code still fills it, with an empty string.
            if (!slot) slot = dataset.FieldByName("CODE").AsString();
        }
    }
    // Runs after a failed open as well, so the next statement on the shared dataset does not meet
    // these parameters.
    dataset.Close();
    dataset.ClearParams();
    return found;
}

}  // namespace

// The order of the checks decides which outcome is reported when several references are missing;
// it has to stay equal to that of LoadReferencesTogether.
TMissingReference LoadReferencesOneByOne(TDataModule& dataModule, TOloReferenties& references) {
    references.defaultPermitKindKey = LookupSettingKey(dataModule, "Onbekende vergunning", "TbSoortOmgVerg");
    if (references.defaultPermitKindKey == -1) return TOutcome::UnknownPermitKind;
    references.caseHandlerCode = LookupCaseHandler(dataModule);
    if (references.caseHandlerCode.empty()) return TOutcome::NoCaseHandler;
    references.preConsultationKindKey = LookupSettingKey(dataModule, "Vooroverleg", "TbSoortOmgVerg");
    if (references.preConsultationKindKey == -1) return TOutcome::UnknownPreConsultationKind;
    references.defaultActivityKey = LookupSettingKey(dataModule, "Onbekende Activiteit", "TbSrtToestemming");
    if (references.defaultActivityKey == -1) return TOutcome::UnknownActivity;
    references.defaultParcelKey = LookupSettingKey(dataModule, "DummyLokatiePerceelKey", "TbPerceelAdressen");
    if (references.defaultParcelKey == -1) return TOutcome::UnknownParcel;
    references.applicantAddressKind = LookupAddressKind(dataModule, "<LVO:isAangevraagdDoor>", "AVR");
    if (references.applicantAddressKind.empty()) return TOutcome::NoAddressKind;
    references.representativeAddressKind = LookupAddressKind(dataModule, "<LVO:heeftGemachtigde>", "GEM");
    if (references.representativeAddressKind.empty()) return TOutcome::NoAddressKind;
    return std::nullopt;
}

// The settings first (one read of the section), then every reference in one
// statement; the outcomes come in the same order as one look-up at a time gives.
std::optional<TMissingReference> LoadReferencesTogether(TDataModule& dataModule,
                                                        TOloReferenties& references) {
    const auto setting = [&](const char* item) {
        return dataModule.ReadSetting(kSection, item, "N2").AsInteger();
    };
    const TSettingKeys keys{setting("Onbekende vergunning"), setting("Vooroverleg"),
                            setting("Onbekende Activiteit"), setting("DummyLokatiePerceelKey")};
    const std::string handler = dataModule.ReadSetting(kSection, "Dossierbehandelaar", "S").text;
    const auto found = LookUpTogether(dataModule, keys, handler);
    // An empty outer optional means that the statement could not run, not that a reference is
    // missing. Nothing has been written to references yet.
    if (!found) return std::nullopt;
    const auto has = [&](int part) { return (*found)[static_cast<std::size_t>(part - 1)].has_value(); };
    // Takes the number of the tag part and reads the default from the part after it. For kind(6,
    // "AVR"): no row in part 6 but one in part 7 gives "AVR", while a row in part 6 with an empty
    // code gives an empty text and so NoAddressKind.
    const auto kind = [&](int byTag, const char* defaultCode) {
        return AddressKindOf((*found)[static_cast<std::size_t>(byTag - 1)], has(byTag + 1), defaultCode);
    };
    references.defaultPermitKindKey = has(1) ? keys.permitKind : -1;
    if (references.defaultPermitKindKey == -1) return TOutcome::UnknownPermitKind;
    // An empty handler was still bound in the union, so it is ruled out here even if part 2 found
    // a row, as LookupCaseHandler does before querying.
    references.caseHandlerCode = !handler.empty() && has(2) ? handler : std::string();
    if (references.caseHandlerCode.empty()) return TOutcome::NoCaseHandler;
    references.preConsultationKindKey = has(3) ? keys.preConsultation : -1;
    if (references.preConsultationKindKey == -1) return TOutcome::UnknownPreConsultationKind;
    references.defaultActivityKey = has(4) ? keys.activity : -1;
    if (references.defaultActivityKey == -1) return TOutcome::UnknownActivity;
    references.defaultParcelKey = has(5) ? keys.parcel : -1;
    if (references.defaultParcelKey == -1) return TOutcome::UnknownParcel;
    references.applicantAddressKind = kind(6, "AVR");
    if (references.applicantAddressKind.empty()) return TOutcome::NoAddressKind;
    references.representativeAddressKind = kind(8, "GEM");
    if (references.representativeAddressKind.empty()) return TOutcome::NoAddressKind;
    // An empty TMissingReference inside a filled outer optional. Returning std::nullopt here would
    // make LoadReferences look everything up again one by one.
    return TMissingReference{};  // every reference present
}

void ReadReferenceSettingsAhead(TDataModule& dataModule) { dataModule.ReadSettingsAhead(kSection); }

TMissingReference LoadReferences(TDataModule& dataModule, TOloReferenties& references) {
    // Comes before either way of loading, as both read their settings through the data module.
    dataModule.ForgetSettings();
    // The condition tests whether the joint look-up ran; the value handed back may itself be
    // empty, meaning that nothing is missing.
    if (const auto missing = LoadReferencesTogether(dataModule, references)) return *missing;
    return LoadReferencesOneByOne(dataModule, references);
}

}  // namespace fenk
