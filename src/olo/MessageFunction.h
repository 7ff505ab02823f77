#pragma once
// The function of a message (StUF:functie): its type, its StUF name and its stored text.
#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace fenk {

// Function types of a message; kFunctionUnknown is refused.
inline constexpr unsigned char kFunctionAanbiedenAanvraag = 0;
inline constexpr unsigned char kFunctionAanvragenVooroverleg = 1;
inline constexpr unsigned char kFunctionUnknown = 2;

// The StUF function name of a function type; "unknown" for kFunctionUnknown and any other value.
std::string_view FunctionTypeName(unsigned char functionType);

// Searched in this order; a later name contained in the function text wins.
inline constexpr std::array<std::pair<const char*, unsigned char>, 7> kFunctionNames{{
    {"AanbiedenAanvraag", 0},
    {"AanvragenVooroverleg", 1},
    {"ToevoegenAdvies", 3},
    {"ToevoegenBescheiden", 4},
    {"VerwijderenAanvraag", 5},
    {"WijzigenVerzoek", 6},
    {"IntrekkenAanvraag", 7},
}};

// The function text stored with every OLO message record ("Aanbieden aanvraag", ...).
std::string FunctionText(int functionType);

}  // namespace fenk
