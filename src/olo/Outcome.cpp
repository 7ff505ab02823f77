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
constexpr std::string_view kMeaningFault =
    "an error while the message was being stored, named with its step: a failure of the database connection "
    "or server (\"Databasefout bij '<step>'\"), or another database error";

// A reference setting that names no row: the meanings of 501 and 503 to 505 differ only in these.
TOutcomeInfo SettingRow(TOutcome outcome, int code, std::string_view setting, std::string_view table) {
    static std::deque<std::string> texts;  // filled once, while the table is made; never moved
    texts.push_back("setting \"" + std::string(setting) + "\" names no row of " + std::string(table));
    static std::deque<std::string> labels;
    labels.push_back(std::to_string(code));
    return {outcome, code, texts.back(), 0, "", labels.back()};
}

const std::array<TOutcomeInfo, 21>& Table() {
    static const std::array<TOutcomeInfo, 21> table{{
        {TOutcome::Processed, 0, "processed: the case, or the follow-up's message records, are stored", 0, "",
         "0"},
        {TOutcome::ConfigurationUnreadable, 100, "FENK.INI could not be read when the request arrived", 1,
         "FENK.INI kon niet worden gelezen", "100"},
        {TOutcome::DatabaseUnavailable, 200, kMeaning200, 1, "fout", "200"},
        {TOutcome::DatabaseFailure, 200, kMeaning200, 1, "Databasefout bij ", "200"},
        {TOutcome::ContactNotStored, 202,
         "a contact (applicant or representative) could not be stored; the whole message was rolled back", 0,
         "", "202"},
        {TOutcome::DatabaseTooOld, 204,
         "the database is older than version 3.0.4 (vwadm_database_info.DATABASEVERSIE)", 0, "", "204"},
        {TOutcome::EmptyMessage, 300, "the message (PcsXmlBericht) was empty", 4,
         "Foute invoer: PcsXmlBericht is leeg", "300"},
        {TOutcome::NotWellFormed, 310, kMeaning310, 1,
         "Bericht is geen goedgevormde XML, niet verwerkt: ", "310"},
        {TOutcome::NoMessageElement, 310, kMeaning310, 0, "", "310"},
        {TOutcome::ElementMissing, 310, kMeaning310, 0, "", "310"},
        {TOutcome::UnknownFunction, 500, "no known StUF function in LVO:stuurgegevens/StUF:functie", 1,
         "Geen geldige functie: ", "500"},
        SettingRow(TOutcome::UnknownPermitKind, 501, "Onbekende vergunning", "TbSoortOmgVerg"),
        {TOutcome::NoCaseHandler, 502,
         "setting \"Dossierbehandelaar\" is empty or names no employee of TbMedewerkers", 0, "", "502"},
        SettingRow(TOutcome::UnknownPreConsultationKind, 503, "Vooroverleg", "TbSoortOmgVerg"),
        SettingRow(TOutcome::UnknownActivity, 504, "Onbekende Activiteit", "TbSrtToestemming"),
        SettingRow(TOutcome::UnknownParcel, 505, "DummyLokatiePerceelKey", "TbPerceelAdressen"),
        {TOutcome::NoCaseForFollowUp, 506,
         "a follow-up message whose application number belongs to no case (LVO:aanvraagnummer)", 0, "",
         "506"},
        {TOutcome::NoAddressKind, 507,
         "TbAdresSoort has no address kind for the applicant (\"<LVO:isAangevraagdDoor>\" or code AVR) or "
         "the "
         "representative (\"<LVO:heeftGemachtigde>\" or GEM) with module letter W; a row with the tag "
         "decides "
         "(the lowest DNKEY of several), so a tag row with an empty DVCODE is answered 507 even where AVR or "
         "GEM "
         "exists",
         0, "", "507"},
        {TOutcome::NoServiceEntry, 999, kMeaning999, 1, "fout", "999"},
        {TOutcome::CheckFailed, 999, kMeaning999, 0, "", "999"},
        {TOutcome::StoreError, std::nullopt, kMeaningFault, 0, "", "fault"},
    }};
    return table;
}

std::vector<TResultCodeInfo> DistinctCodes() {
    std::vector<TResultCodeInfo> codes;
    for (const TOutcomeInfo& info : Table()) {
        if (!info.code) continue;
        const bool known = std::any_of(codes.begin(), codes.end(),
                                       [&](const TResultCodeInfo& c) { return c.code == *info.code; });
        if (!known) codes.push_back({*info.code, info.meaning});
    }
    std::sort(codes.begin(), codes.end(),
              [](const TResultCodeInfo& a, const TResultCodeInfo& b) { return a.code < b.code; });
    return codes;
}

}  // namespace

std::span<const TOutcomeInfo> Outcomes() { return Table(); }

const TOutcomeInfo& Describe(TOutcome outcome) {
    for (const TOutcomeInfo& info : Table())
        if (info.outcome == outcome) return info;
    throw std::logic_error("outcome " + std::to_string(static_cast<int>(outcome)) +
                           " has no row in the table");
}

int ResultCodeOf(TOutcome outcome) {
    const TOutcomeInfo& info = Describe(outcome);
    if (!info.code) {
        throw std::logic_error("outcome " + std::to_string(static_cast<int>(outcome)) +
                               " is answered with a SOAP fault, not a code");
    }
    return *info.code;
}

std::string OutcomeLogLine(TOutcome outcome, std::string_view detail) {
    std::string line(Describe(outcome).logText);
    line += detail;
    return line;
}

std::span<const TResultCodeInfo> KnownResultCodes() {
    static const std::vector<TResultCodeInfo> codes = DistinctCodes();
    return codes;
}

std::optional<std::string_view> MeaningOfCode(int code) {
    for (const TResultCodeInfo& info : KnownResultCodes())
        if (info.code == code) return info.meaning;
    return std::nullopt;
}

std::string ResultLabelOfCode(int code) {
    for (const TOutcomeInfo& info : Table())
        if (info.code == code) return std::string(info.metricLabel);
    return "other";
}

std::string_view FaultResultLabel() { return Describe(TOutcome::StoreError).metricLabel; }

}  // namespace fenk
