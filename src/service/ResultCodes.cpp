/*
 * Holds the table that gives each result code its meaning and answers two questions from it: which
 * codes there are, and whether a number is one of them. Both read the same array, so a row added
 * there reaches both.
 */
#include "service/ResultCodes.h"

#include <algorithm>
#include <array>

namespace fenk {
namespace {

// The size is fixed at 16 and must change with the rows: one row more does not compile, while one
// row less does and leaves a last entry with code 0 and a null meaning.
constexpr std::array<TResultCodeInfo, 16> kResultCodes{{
    {0, "processed: the case, or the follow-up's message records, are stored"},
    {100, "FENK.INI could not be read when the request arrived"},
    {200,
     "the database could not be opened, or its connection or server failed before the message was stored; "
     "nothing stored, send again"},
    {202, "a contact (applicant or representative) could not be stored; the whole message was rolled back"},
    {204, "the database is older than version 3.0.4"},
    {300, "the message (PcsXmlBericht) was empty"},
    {310,
     "not XML, no SOAP Body, no LVO element, or an element the function needs is missing; nothing stored"},
    {500, "no known StUF function in LVO:stuurgegevens/StUF:functie"},
    {501, "setting \"Onbekende vergunning\" names no row of TbSoortOmgVerg"},
    {502, "setting \"Dossierbehandelaar\" is empty or names no employee of TbMedewerkers"},
    {503, "setting \"Vooroverleg\" names no row of TbSoortOmgVerg"},
    {504, "setting \"Onbekende Activiteit\" names no row of TbSrtToestemming"},
    {505, "setting \"DummyLokatiePerceelKey\" names no row of TbPerceelAdressen"},
    {506, "a follow-up message whose application number belongs to no case"},
    {507, "TbAdresSoort has no address kind for the applicant (AVR) or the representative (GEM)"},
    {999, "this module has no usable entry in FENK.INI (or an unexpected failure in the checks)"},
}};

}  // namespace

// The span points into a constant of the whole program, so it stays valid; the rows come in table
// order, ascending by code.
std::span<const TResultCodeInfo> KnownResultCodes() { return kResultCodes; }

// Compares row by row: 204 is found, 203 matches none and gives false.
bool IsKnownResultCode(int code) {
    return std::any_of(kResultCodes.begin(), kResultCodes.end(),
                       [code](const TResultCodeInfo& info) { return info.code == code; });
}

}  // namespace fenk
