/*
 * Holds one fixed row per outcome and answers look-ups on it in two directions: from an outcome to
 * its row, code or log line, and from a numeric code back to its meaning, Dutch page text or
 * metric label. Several outcomes may share a code, so the look-ups of meaning and page text go
 * through a second list, derived from the first, with one entry per code. Both lists are built on
 * first use and then stay unchanged, so the references, spans and string views handed out remain
 * usable while the program runs normally. One outcome, StoreError, has no code and is reached by
 * outcome only.
 */
#include "olo/Outcome.h"

#include <algorithm>
#include <array>
#include <deque>
#include <stdexcept>
#include <vector>

namespace fenk {

namespace {

// One text per code: outcomes that share a code share its meaning.
constexpr std::string_view kMeaning200 =
    "the database could not be opened, or its connection or server failed before the message was stored";
constexpr std::string_view kMeaning310 =
    "not one well-formed XML document (cut short, a tag missing, a bare &, a reference to a character XML "
    "forbids), no SOAP Body, no LVO element, or an element the function needs is missing; nothing stored";
constexpr std::string_view kMeaning999 =
    "this module has no usable entry in FENK.INI (or an unexpected failure in the checks)";
constexpr std::string_view kPage200 =
    "de database kon niet worden geopend, of haar verbinding of server viel weg voordat het bericht was "
    "opgeslagen";
constexpr std::string_view kPage310 =
    "geen goedgevormd XML-document (afgebroken, een tag ontbreekt, een losse &, een verwijzing naar een "
    "teken "
    "dat XML verbiedt), geen SOAP Body, geen LVO-element, of een element dat de functie nodig heeft "
    "ontbreekt; "
    "niets opgeslagen";
constexpr std::string_view kPage999 =
    "deze module heeft geen bruikbare ingang in FENK.INI (of een onverwachte fout in de controles)";
// Belongs to the one row without a code, so KnownResultCodes and MeaningOfCode do not give this
// text; it is read through Outcomes or Describe.
constexpr std::string_view kMeaningFault =
    "an error while the message was being stored, named with its step: a failure of the database connection "
    "or server (\"Databasefout bij '<step>'\"), or another database error";

// A reference setting that names no row: the meanings of 501 and 503 to 505 differ only in these.
TOutcomeInfo SettingRow(TOutcome outcome, int code, std::string_view setting, std::string_view table) {
    // The returned row holds only string views, so the composed texts need an owner that outlives
    // this call. A deque leaves existing elements in place on push_back; a vector could move them
    // when it grows.
    static std::deque<std::string> texts;  // filled once, while the table is made; never moved
    texts.push_back("setting \"" + std::string(setting) + "\" names no row of " + std::string(table));
    // Stable places matter most for a short text such as "501": a string may keep its characters
    // inside the object itself, so moving the object would leave the view dangling.
    static std::deque<std::string> labels;
    labels.push_back(std::to_string(code));
    static std::deque<std::string> pageTexts;
    pageTexts.push_back("instelling \"" + std::string(setting) + "\" verwijst naar geen rij van " +
                        std::string(table));
    // Each back() is the string pushed just above in this same call. Log level 0 and an empty log
    // text mean that nothing is logged where the outcome is decided.
    return {outcome, code, texts.back(), 0, "", labels.back(), pageTexts.back()};
}

// The array size must follow the enum: with a row too many it does not compile, but with one too
// few the last element is silently value-initialised, and Describe throws for the outcome left
// out.
const std::array<TOutcomeInfo, 21>& Table() {
    static const std::array<TOutcomeInfo, 21> table{{
        {TOutcome::Processed, 0, "processed: the case, or the follow-up's message records, are stored", 0, "",
         "0", "verwerkt: de zaak, of de berichtrecords van het vervolgbericht, zijn opgeslagen"},
        {TOutcome::ConfigurationUnreadable, 100, "FENK.INI could not be read when the request arrived", 1,
         "FENK.INI kon niet worden gelezen", "100",
         "FENK.INI kon niet worden gelezen toen het verzoek binnenkwam"},
        {TOutcome::DatabaseUnavailable, 200, kMeaning200, 1, "fout", "200", kPage200},
        {TOutcome::DatabaseFailure, 200, kMeaning200, 1, "Databasefout bij ", "200", kPage200},
        {TOutcome::ContactNotStored, 202,
         "a contact (applicant or representative) could not be stored; the whole message was rolled back", 0,
         "", "202",
         "een contact (aanvrager of gemachtigde) kon niet worden opgeslagen; het hele bericht is "
         "teruggedraaid"},
        {TOutcome::DatabaseTooOld, 204,
         "the database is older than version 3.0.4 (vwadm_database_info.DATABASEVERSIE)", 0, "", "204",
         "de database is ouder dan versie 3.0.4 (vwadm_database_info.DATABASEVERSIE)"},
        {TOutcome::EmptyMessage, 300, "the message (PcsXmlBericht) was empty", 4,
         "Foute invoer: PcsXmlBericht is leeg", "300", "het bericht (PcsXmlBericht) was leeg"},
        {TOutcome::NotWellFormed, 310, kMeaning310, 1,
         "Bericht is geen goedgevormde XML, niet verwerkt: ", "310", kPage310},
        {TOutcome::NoMessageElement, 310, kMeaning310, 0, "", "310", kPage310},
        {TOutcome::ElementMissing, 310, kMeaning310, 0, "", "310", kPage310},
        {TOutcome::UnknownFunction, 500, "no known StUF function in LVO:stuurgegevens/StUF:functie", 1,
         "Geen geldige functie: ", "500", "geen bekende StUF-functie in LVO:stuurgegevens/StUF:functie"},
        SettingRow(TOutcome::UnknownPermitKind, 501, "Onbekende vergunning", "TbSoortOmgVerg"),
        {TOutcome::NoCaseHandler, 502,
         "setting \"Dossierbehandelaar\" is empty or names no employee of TbMedewerkers", 0, "", "502",
         "instelling \"Dossierbehandelaar\" is leeg of verwijst naar geen medewerker van TbMedewerkers"},
        SettingRow(TOutcome::UnknownPreConsultationKind, 503, "Vooroverleg", "TbSoortOmgVerg"),
        SettingRow(TOutcome::UnknownActivity, 504, "Onbekende Activiteit", "TbSrtToestemming"),
        SettingRow(TOutcome::UnknownParcel, 505, "DummyLokatiePerceelKey", "TbPerceelAdressen"),
        {TOutcome::NoCaseForFollowUp, 506,
         "a follow-up message whose application number belongs to no case (LVO:aanvraagnummer)", 0, "", "506",
         "een vervolgbericht waarvan het aanvraagnummer bij geen zaak hoort (LVO:aanvraagnummer)"},
        {TOutcome::NoAddressKind, 507,
         "TbAdresSoort has no address kind for the applicant (\"<LVO:isAangevraagdDoor>\" or code AVR) or "
         "the "
         "representative (\"<LVO:heeftGemachtigde>\" or GEM) with module letter W; a row with the tag "
         "decides "
         "(the lowest DNKEY of several), so a tag row with an empty DVCODE is answered 507 even where AVR or "
         "GEM "
         "exists",
         0, "", "507",
         "TbAdresSoort heeft geen adressoort voor de aanvrager (\"<LVO:isAangevraagdDoor>\" of code AVR) of "
         "de "
         "gemachtigde (\"<LVO:heeftGemachtigde>\" of GEM) met moduleletter W; een rij met de tag beslist (de "
         "laagste DNKEY van meerdere), dus een tag-rij met een lege DVCODE geeft 507, ook waar AVR of GEM "
         "bestaat"},
        {TOutcome::NoServiceEntry, 999, kMeaning999, 1, "fout", "999", kPage999},
        {TOutcome::CheckFailed, 999, kMeaning999, 0, "", "999", kPage999},
        {TOutcome::StoreError, std::nullopt, kMeaningFault, 0, "", "fault",
         "een fout tijdens het opslaan van het bericht, met de stap genoemd: een storing van de "
         "databaseverbinding "
         "of -server (\"Databasefout bij '<step>'\"), of een andere databasefout"},
    }};
    return table;
}

// Reduces the 20 rows that have a code to 16 entries: 200 and 999 each occur twice and 310 three
// times.
std::vector<TResultCodeInfo> DistinctCodes() {
    std::vector<TResultCodeInfo> codes;
    for (const TOutcomeInfo& info : Table()) {
        if (!info.code) continue;
        // The first row of a code supplies its texts and later ones are dropped, which loses
        // nothing as long as rows with the same code use the same constants, as 200, 310 and 999
        // do.
        const bool known = std::any_of(codes.begin(), codes.end(),
                                       [&](const TResultCodeInfo& c) { return c.code == *info.code; });
        if (!known) codes.push_back({*info.code, info.meaning, info.pageText});
    }
    // Keeps the promised ascending order even if a row is put elsewhere in the table.
    std::sort(codes.begin(), codes.end(),
              [](const TResultCodeInfo& a, const TResultCodeInfo& b) { return a.code < b.code; });
    return codes;
}

}  // namespace

std::span<const TOutcomeInfo> Outcomes() { return Table(); }

// Returns a reference into the static table, so callers may keep it. The scan is linear over 21
// rows.
const TOutcomeInfo& Describe(TOutcome outcome) {
    for (const TOutcomeInfo& info : Table())
        if (info.outcome == outcome) return info;
    // Reached only when an enum value has no row; the message gives its position in the enum,
    // counted from 0.
    throw std::logic_error("outcome " + std::to_string(static_cast<int>(outcome)) +
                           " has no row in the table");
}

int ResultCodeOf(TOutcome outcome) {
    const TOutcomeInfo& info = Describe(outcome);
    // Callers must handle StoreError before asking for a code; here it throws with "outcome 20" in
    // the message.
    if (!info.code) {
        throw std::logic_error("outcome " + std::to_string(static_cast<int>(outcome)) +
                               " is answered with a SOAP fault, not a code");
    }
    return *info.code;
}

// Does not look at logLevel; whether to log at all is left to the caller.
std::string OutcomeLogLine(TOutcome outcome, std::string_view detail) {
    std::string line(Describe(outcome).logText);
    // No separator is added, so a text that expects a detail carries its own ending: "Geen geldige
    // functie: " with detail "X" gives "Geen geldige functie: X". With an empty log text the line
    // is the detail alone.
    line += detail;
    return line;
}

std::span<const TResultCodeInfo> KnownResultCodes() {
    // Built once, on the first call, from the finished table; the span points into this vector, so
    // it must not be changed afterwards.
    static const std::vector<TResultCodeInfo> codes = DistinctCodes();
    return codes;
}

// One answer may stand for several outcomes: 310 gives the same meaning for NotWellFormed,
// NoMessageElement and ElementMissing.
std::optional<std::string_view> MeaningOfCode(int code) {
    for (const TResultCodeInfo& info : KnownResultCodes())
        if (info.code == code) return info.meaning;
    return std::nullopt;
}

std::optional<std::string_view> PageTextOfCode(int code) {
    for (const TResultCodeInfo& info : KnownResultCodes())
        if (info.code == code) return info.pageText;
    return std::nullopt;
}

// Searches the full table, where the row without a code never matches, since an empty optional is
// unequal to every int. Code 200 gives "200", while 201 gives "other", so unknown codes share one
// label instead of each adding a new one.
std::string ResultLabelOfCode(int code) {
    for (const TOutcomeInfo& info : Table())
        if (info.code == code) return std::string(info.metricLabel);
    return "other";
}

// Taken from the StoreError row, so the label for faults is kept in the same table as those for
// codes.
std::string_view FaultResultLabel() { return Describe(TOutcome::StoreError).metricLabel; }

}  // namespace fenk
