/*
 * Turns a requested activity into permit parts and stores each as a row. TWerkzaamheid walks the
 * element's children and makes a TOnderdeel of each part, which uses the kPartKinds table to find
 * its kind tag and its description or figures. The tag is then looked up as a kind key, for one
 * part alone or for many in one statement, through the worker dataset that storing uses too. The
 * order is read, look up, store: a part stored before its look-up has no kind key to write.
 */
#include "olo/Werkzaamheid.h"

#include <algorithm>
#include <array>
#include <optional>

#include "data/DatasetHelpers.h"
#include "data/FieldHelpers.h"
#include "infrastructure/TextHelpers.h"
#include "infrastructure/XmlHelpers.h"

namespace fenk {

namespace {

// Selects the branch of ReadPartKind that fills the part: a text from a child, nothing, three
// figures, a prefixed number, or a text one level deeper.
enum class TDescription { Child, None, Building, Monument, Environment };

// descriptionChild is null for Building and None, whose branches do not use it; the other branches
// pass it on as a name, so a new row with one of those needs it set.
struct TPartKind {
    const char* element;
    TDescription how;
    const char* descriptionChild;
};

// Looked for in this order; the first kind element present decides.
constexpr std::array<TPartKind, 16> kPartKinds{{
    {"LVO:onderdeelBouwen", TDescription::Building, nullptr},
    {"LVO:onderdeelKappen", TDescription::Child, "LVO:soortEnHoeveelheidAnders"},
    {"LVO:onderdeelInrit", TDescription::Child, "LVO:straatnaamWaaropInUitritUitkomt"},
    {"LVO:onderdeelReclame", TDescription::Child, "LVO:soortWerkzaamheden"},
    {"LVO:milieuGegevensVerandering", TDescription::Child, "LVO:aardVerandering"},
    {"LVO:onderdeelSlopen", TDescription::Child, "LVO:omschrijvingWerkzaamheden"},
    {"LVO:onderdeelGeslotenStortplaats", TDescription::Child, "LVO:beoogdGebruikGeslotenStortplaats"},
    {"LVO:onderdeelGebruik", TDescription::Child, "LVO:omschrijving"},
    {"LVO:onderdeelOntheffingGebiedsbescherming", TDescription::Child,
     "LVO:natuurwaardenbeschrijvingNieuweGegevens"},
    {"LVO:onderdeelMilieuNeutraalWijzigen", TDescription::Child, "LVO:voorgenomenVerandering"},
    {"LVO:onderdeelGevolgenPlatenEnDieren", TDescription::Child, "LVO:samenvattingVanDoel"},
    {"LVO:onderdeelWerkOfWerkzaamheden", TDescription::None, nullptr},
    {"LVO:onderdeelAfwijkenVanDeBestemming", TDescription::Child, "LVO:beoogdGebruikBouwwerkOfGronden"},
    {"LVO:onderdeelUitrit", TDescription::Child, "LVO:straatnaamWaaropUitritUitkomt"},
    {"LVO:onderdeelMonumenten", TDescription::Monument, "LVO:monumentnummer"},
    {"LVO:onderdeelMilieu", TDescription::Environment, "LVO:aardVerandering"},
}};

}  // namespace

void TOnderdeel::Init(TDataModule& dataModule) {
    TMessageElement::Init(dataModule);
    soort_.clear();
    description_.clear();
    kindTag_.clear();
    usableFloorArea_ = 0;
    grossBuiltArea_ = 0;
    estimatedCosts_ = 0;
    kindKey_ = -1;
}

bool TOnderdeel::ReadElement(const TXMLItem* element, int defaultKindKey) {
    ReadWithoutKind(element);
    kindKey_ = LookupPartKind(defaultKindKey);
    return true;
}

void TOnderdeel::ReadWithoutKind(const TXMLItem* element) {
    soort_ = GetItemText(element, "LVO:soort");
    ReadPartKind(element);
}

void TOnderdeel::ReadPartKind(const TXMLItem* element) {
    // Table order decides, not the order in the message: a part holding both onderdeelKappen and
    // onderdeelBouwen is read as onderdeelBouwen.
    for (const TPartKind& kind : kPartKinds) {
        const TXMLItem* kindElement = Child(element, kind.element);
        if (kindElement == nullptr) continue;
        kindTag_ = "<" + kindElement->Name() + ">";
        switch (kind.how) {
            case TDescription::Building:
                // This branch sets only figures, so the description stays empty after Init; for
                // the other kinds the figures stay 0.
                grossBuiltArea_ = XmlTextToFloat(GetItemText(kindElement, "LVO:bebouwdeOppervlakteNa"));
                usableFloorArea_ = XmlTextToFloat(GetItemText(kindElement, "LVO:gebruiksoppervlakte"));
                estimatedCosts_ = XmlTextToFloat(GetItemText(kindElement, "LVO:geschatteKosten"));
                break;
            case TDescription::Child:
                description_ = GetItemText(kindElement, kind.descriptionChild);
                break;
            case TDescription::None:
                break;
            case TDescription::Monument:
                description_ = "Monumentnummer " + GetItemText(kindElement, kind.descriptionChild);
                break;
            case TDescription::Environment: {
                const TXMLItem* rubric = Child(kindElement, "LVO:rubriekGegevensVerandering");
                description_ = rubric != nullptr ? GetItemText(rubric, kind.descriptionChild) : std::string();
                break;
            }
        }
        return;
    }
}

// The kind tag keeps its angle brackets, so it never matches inside a longer tag.
int TOnderdeel::LookupPartKind(int defaultKindKey) {
    // Without a kind element the answer is -1, not the default; the default is for a tag that the
    // table does not give a key for.
    if (kindTag_.empty()) return -1;
    return FirstInteger(Worker(), "select DnKey from TbSrtToestemming where upper(DvLvoTag) like upper(:tag)",
                        {{"tag", "%" + kindTag_ + "%"}}, "DnKey")
        .value_or(defaultKindKey);
}

// Two parts tagged <A> and one tagged <B> give two selects joined by union all, numbered 1 and 2,
// with :tag1 bound to %<A>% and :tag2 to %<B>%. If no part has a tag, sql stays empty and must not
// be run.
void TOnderdeel::PartKindsQuery(const std::vector<TOnderdeel*>& parts, std::vector<std::string>& tags,
                                std::string& sql, TDbParams& params) {
    for (const TOnderdeel* part : parts) {
        if (part->kindTag_.empty() || std::find(tags.begin(), tags.end(), part->kindTag_) != tags.end())
            continue;
        tags.push_back(part->kindTag_);
        // Taken after the push, so numbering starts at 1 and a tag's number is its index in tags
        // plus one; LookUpPartKinds relies on this.
        const std::string n = std::to_string(tags.size());
        sql += (sql.empty() ? "" : " union all ") + std::string("select ") + n +
               " as WHAT, DnKey from TbSrtToestemming where upper(DvLvoTag) like upper(:tag" + n + ")";
        params.push_back({"tag" + n, "%" + part->kindTag_ + "%"});
    }
}

void TOnderdeel::ReadPartKindsAhead(TDataModule& dataModule, const std::vector<TOnderdeel*>& parts) {
    if (!dataModule.Connection.ReadsAhead()) return;
    std::vector<std::string> tags;
    std::string sql;
    TDbParams params;
    // Built by the same function as in LookUpPartKinds, so the same parts in the same order give
    // the same text and values there.
    PartKindsQuery(parts, tags, sql, params);
    if (!tags.empty()) dataModule.ReadAhead(sql, params, "open " + dataModule.TblTbWorker.Name());
}

void TOnderdeel::LookUpPartKinds(TDataModule& dataModule, const std::vector<TOnderdeel*>& parts,
                                 int defaultKindKey) {
    std::vector<std::string> tags;  // distinct, in the parts' order
    std::string sql;
    TDbParams params;
    // Reset before the early return, so parts without a tag end at -1, as in LookupPartKind.
    for (TOnderdeel* part : parts) part->kindKey_ = -1;
    PartKindsQuery(parts, tags, sql, params);
    if (tags.empty()) return;
    std::vector<std::optional<int>> keys(tags.size());
    TClientDataSet& dataset = dataModule.TblTbWorker;
    // If the look-up cannot be opened, keys stays empty and every tagged part gets the default
    // below.
    if (OpenLookup(dataset, sql, params)) {
        for (dataset.First(); !dataset.Eof(); dataset.Next()) {
            // WHAT tells which tag a row belongs to, as the rows of all selects come back
            // together: WHAT 2 fills keys[1].
            auto& key = keys[static_cast<std::size_t>(dataset.FieldByName("WHAT").AsLargeInt() - 1)];
            // Several rows may match one tag; the first one read is kept and later ones are
            // ignored.
            if (!key) key = dataset.FieldByName("DnKey").AsInteger();
        }
    }
    dataset.Close();
    // The worker is shared with the other statements here, so its bound values are not left
    // behind.
    dataset.ClearParams();
    for (TOnderdeel* part : parts) {
        if (part->kindTag_.empty()) continue;
        // Always found, because PartKindsQuery added every non-empty tag of these same parts;
        // parts with equal tags share one key.
        const auto index = std::find(tags.begin(), tags.end(), part->kindTag_) - tags.begin();
        part->kindKey_ = keys[static_cast<std::size_t>(index)].value_or(defaultKindKey);
    }
}

bool TOnderdeel::StorePart(int permitKey) {
    OpenForInsertOrThrow("select * from TBTOESTEMMINGEN where dnkey = -1", "Toestemming openen");
    TClientDataSet& row = Worker();
    row.Insert();
    SetFieldInteger(row.FieldByName("DNKEYOMGVERGUNNINGEN"), permitKey);
    SetFieldString(row.FieldByName("DVBESCHRIJVING"), description_);
    // A key of -1 or 0 means no kind is known, and the column is then not set.
    if (kindKey_ > 0) SetFieldInteger(row.FieldByName("DNKEYSRTTOESTEMMING"), kindKey_);
    SetFieldString(row.FieldByName("DVWERKZAAMHEDEN"), soort_);
    SetFieldFloat(row.FieldByName("DFOPPBRUTO"), grossBuiltArea_);
    SetFieldFloat(row.FieldByName("DFOPPGEBR"), usableFloorArea_);
    SetFieldFloat(row.FieldByName("DFLEGESOPGBASIS"), estimatedCosts_);
    // Applied at once, or sent with the statements after it (nobody needs
    // its key); a refused row is logged by the data module.
    struct TKeysNotWanted {
        TClientDataSet& dataset;
        explicit TKeysNotWanted(TClientDataSet& d) : dataset(d) { dataset.InsertKeysWanted = false; }
        // Also runs when Post throws, so later inserts through this shared dataset get their keys
        // again. It sets true, not the value found before.
        ~TKeysNotWanted() { dataset.InsertKeysWanted = true; }
    } keysNotWanted(row);
    row.Post();
    row.Close();
    return true;
}

bool TWerkzaamheid::ReadElement(const TXMLItem* element, int defaultKindKey) {
    if (!ReadWithoutKinds(element)) return false;
    std::vector<TOnderdeel*> parts;
    for (const auto& part : parts_) parts.push_back(part.get());
    TOnderdeel::LookUpPartKinds(DataModule(), parts, defaultKindKey);
    return true;
}

// Fills the parts but leaves each kind key at -1, so LookUpPartKinds has to run over Parts before
// StoreParts.
bool TWerkzaamheid::ReadWithoutKinds(const TXMLItem* element) {
    // Cleared before the null check, so a missing element leaves no parts of an earlier one. This
    // destroys the old parts: pointers taken from Parts must not be kept across a read.
    parts_.clear();
    if (element == nullptr) return false;
    for (int i = 0; i < element->SubItemCount(); ++i) {
        const TXMLItem* child = element->SubItems(i);
        if (!SameText(child->Name(), "LVO:onderdeel")) continue;
        auto part = std::make_unique<TOnderdeel>();
        // Binds the part to the data module, which StorePart later needs to reach the worker.
        part->Init(DataModule());
        part->ReadWithoutKind(child);
        parts_.push_back(std::move(part));
    }
    return true;
}

bool TWerkzaamheid::StoreParts(int permitKey) {
    // Parts are stored one after another in message order, each closing the shared worker before
    // the next opens it; an exception leaves the remaining parts unstored.
    for (const auto& part : parts_) part->StorePart(permitKey);
    return true;
}

}  // namespace fenk
