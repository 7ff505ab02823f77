/*
 * Loads the reference values that processing an application falls back on: default keys, the case
 * handler and the address kinds, each taken from a setting or a fixed code and accepted only if
 * its table has the row. LoadReferences reads the settings, checks everything with one union
 * statement and then fills the result in a fixed order, stopping at the first missing reference.
 * If that statement cannot run, the same checks are made one at a time with the Lookup functions.
 * Both routes use the data module's shared worker dataset, so no other look-up may have it open
 * meanwhile.
 */
#include "olo/TOloReferenties.h"

#include <optional>
#include <vector>

#include "data/UToepOp.h"
#include "infrastructure/TextHelpers.h"
#include "olo/TObjAanvraagTag.h"

namespace fenk {

namespace {

const char* const kSection = "Koppeling OLO";

}  // namespace

// Returns the key from the setting if the table has that row, else -1: a setting of 12 gives 12
// when row 12 exists and -1 when it does not. The table name is joined into the SQL because a
// parameter can only carry a value.
int LookupSettingKey(TFrmDataModule& dataModule, const std::string& item, const std::string& table) {
    const int key = dataModule.ReadSetting(kSection, item, "N2").AsInteger();
    // table comes from this unit's own list of reference tables, never from a message.
    const std::string found =
        FirstText(dataModule.TblTbWorker, "select dnkey from " + table + " where dnkey = :key",
                  {{"key", Key(key)}}, "dnkey");
    return found.empty() ? -1 : key;
}

// An empty result means that the setting is empty or that no employee has the code. The query is
// skipped for an empty setting, which can name no one.
std::string LookupCaseHandler(TFrmDataModule& dataModule) {
    const std::string code = dataModule.ReadSetting(kSection, "Dossierbehandelaar", "S").text;
    if (code.empty()) return std::string();
    const std::string found =
        FirstText(dataModule.TblTbWorker, "select dvCode from TbMedewerkers where dvCode = :code",
                  {{"code", code}}, "dvCode");
    return found.empty() ? std::string() : code;
}

// Tries the row that lists the tag first and the default code second. Both must carry the permit
// module's letter in DVVANTOEPOP, so a kind meant only for other modules is passed over, even as
// the default. An empty result means neither was found.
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

namespace {

// One look-up of the references: each part of the union is the look-up the
// functions above make, numbered.
struct TReferenceQuery {
    // The parts share one statement and one parameter list, so each part needs parameter names of
    // its own; the callers add the part number to them.
    std::string sql;
    TDbParams params;
    int count = 0;

    // Numbers the part from 1 and returns that number in WHAT, the only thing that tells which
    // part a row came from. The callers work out the same number beforehand as count + 1 for their
    // parameter names.
    void Add(const std::string& select, const std::string& condition, TDbParams values) {
        sql += (sql.empty() ? "" : " union all ") + std::string("select ") + std::to_string(++count) +
               " as WHAT, " + select + " as CODE from " + condition;
        for (auto& value : values) params.push_back(std::move(value));
    }
};

struct TSettingKeys {
    int permitKind, preConsultation, activity, parcel;
};

// The first CODE of every part that found a row; nullopt when the look-up
// cannot run (each reference is then looked up on its own).
std::optional<std::vector<std::optional<std::string>>> LookUpTogether(TFrmDataModule& dataModule,
                                                                      const TSettingKeys& keys,
                                                                      const std::string& handler) {
    const std::string letter = "%" + TToepOp::ModuleLetter(kModuleTypeOmgevingsvergunning) + "%";
    TReferenceQuery q;
    const auto byKey = [&](const char* table, int key) {
        const std::string n = std::to_string(q.count + 1);
        // For a key only the existence of the row counts, so CODE is a constant and the caller
        // uses the key it already has.
        q.Add("''", std::string(table) + " where dnkey = :key" + n, {{"key" + n, Key(key)}});
    };
    // Adds two parts, the tag and then the default code, hence the second count of n.
    // LoadReferences relies on the default directly following its tag.
    const auto addressKind = [&](const char* tag, const char* code) {
        std::string n = std::to_string(q.count + 1);
        q.Add("dvcode",
              "TbAdresSoort where upper(DvLvoTag) = upper(:tag" + n + ") and DVVANTOEPOP like :letter" + n,
              {{"tag" + n, std::string(tag)}, {"letter" + n, letter}});
        n = std::to_string(q.count + 1);
        q.Add("dvcode", "TbAdresSoort where DvCode = :code" + n + " and DVVANTOEPOP like :letter" + n,
              {{"code" + n, std::string(code)}, {"letter" + n, letter}});
    };
    // The order fixes the part numbers that LoadReferences reads back: 1 permit kind, 2 case
    // handler, 3 pre-consultation, 4 activity, 5 parcel, 6 and 7 applicant, 8 and 9
    // representative. Inserting or moving a part means changing those numbers too, as well as the
    // name code2 below.
    byKey("TbSoortOmgVerg", keys.permitKind);
    q.Add("dvCode", "TbMedewerkers where dvCode = :code2", {{"code2", handler}});
    byKey("TbSoortOmgVerg", keys.preConsultation);
    byKey("TbSrtToestemming", keys.activity);
    byKey("TbPerceelAdressen", keys.parcel);
    addressKind("<LVO:isAangevraagdDoor>", "AVR");
    addressKind("<LVO:heeftGemachtigde>", "GEM");
    TClientDataSet& dataset = dataModule.TblTbWorker;
    std::optional<std::vector<std::optional<std::string>>> found;
    if (OpenLookup(dataset, q.sql, q.params)) {
        // One empty slot per part. A slot still empty afterwards means that its row is missing,
        // which differs from the outer nullopt for a statement that could not run.
        found.emplace(q.count);
        for (dataset.First(); !dataset.Eof(); dataset.Next()) {
            const long long what = dataset.FieldByName("WHAT").AsLargeInt();
            auto& slot = (*found)[static_cast<std::size_t>(what - 1)];
            // Keeps the first row of a part; further rows with the same WHAT are ignored.
            if (!slot) slot = dataset.FieldByName("CODE").AsString();
        }
    }
    // Done on both paths, because the one-by-one look-ups use this same dataset right after a
    // failure.
    dataset.Close();
    dataset.ClearParams();
    return found;
}

// The fallback route. It must give the same statuses in the same order as LoadReferences, so a
// change to one belongs in the other. Unlike the union, it makes no further look-up once a
// reference is missing.
int LoadReferencesOneByOne(TFrmDataModule& dataModule, TOloReferenties& references) {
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

}  // namespace

// The settings first (one read of the section), then every reference in one
// statement; the statuses come in the same order as one look-up at a time gives.
int LoadReferences(TFrmDataModule& dataModule, TOloReferenties& references) {
    // Drops the remembered settings before the first read, so that the values below are read anew
    // for this load.
    dataModule.ForgetSettings();
    const auto setting = [&](const char* item) {
        return dataModule.ReadSetting(kSection, item, "N2").AsInteger();
    };
    const TSettingKeys keys{setting("Onbekende vergunning"), setting("Vooroverleg"),
                            setting("Onbekende Activiteit"), setting("DummyLokatiePerceelKey")};
    const std::string handler = dataModule.ReadSetting(kSection, "Dossierbehandelaar", "S").text;
    const auto found = LookUpTogether(dataModule, keys, handler);
    if (!found) return LoadReferencesOneByOne(dataModule, references);
    // Takes the part number counted from 1, as in WHAT.
    const auto has = [&](int part) { return (*found)[static_cast<std::size_t>(part - 1)].has_value(); };
    // For the applicant, kind(6, "AVR") gives the code of part 6 if its tag was found, otherwise
    // AVR if part 7 found that code, otherwise an empty text, which becomes status 10.
    const auto kind = [&](int byTag, const char* defaultCode) {
        if (has(byTag)) return *(*found)[static_cast<std::size_t>(byTag - 1)];
        return has(byTag + 1) ? std::string(defaultCode) : std::string();
    };
    // All parts are known by now, but they are judged one by one: with parts 3 and 5 both missing
    // the result is 6, and the references after the pre-consultation kind are left as they were.
    references.defaultPermitKindKey = has(1) ? keys.permitKind : -1;
    if (references.defaultPermitKindKey == -1) return 4;
    // Part 2 is queried even with an empty handler, so the setting is tested here as well, as
    // LookupCaseHandler does before its query.
    references.caseHandlerCode = !handler.empty() && has(2) ? handler : std::string();
    if (references.caseHandlerCode.empty()) return 5;
    references.preConsultationKindKey = has(3) ? keys.preConsultation : -1;
    if (references.preConsultationKindKey == -1) return 6;
    references.defaultActivityKey = has(4) ? keys.activity : -1;
    if (references.defaultActivityKey == -1) return 7;
    references.defaultParcelKey = has(5) ? keys.parcel : -1;
    if (references.defaultParcelKey == -1) return 8;
    // Both address kinds share status 10, so the status alone does not tell which is missing; an
    // empty applicantAddressKind points to the applicant.
    references.applicantAddressKind = kind(6, "AVR");
    if (references.applicantAddressKind.empty()) return 10;
    references.representativeAddressKind = kind(8, "GEM");
    if (references.representativeAddressKind.empty()) return 10;
    return 0;
}

}  // namespace fenk
