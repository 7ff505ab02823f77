/*
 * Turns a function type into its StUF name or its stored text through two separate tables, so a
 * new type needs an entry in both.
 */
#include "olo/MessageFunction.h"

namespace fenk {

std::string_view FunctionTypeName(unsigned char functionType) {
    // The table has no entry for 2, so kFunctionUnknown falls through to "unknown".
    for (const auto& [name, value] : kFunctionNames)
        if (value == functionType) return name;
    return "unknown";
}

std::string FunctionText(int functionType) {
    switch (functionType) {
        case 0:
            return "Aanbieden aanvraag";
        case 1:
            return "Aanvragen vooroverleg";
        case 3:
            return "Toevoegen advies";
        case 4:
            return "Toevoegen bescheiden";
        case 5:
            return "Verwijder aanvraag";
        case 6:
            return "Wijzigen verzoek";
        case 7:
            return "Intrekken aanvraag";
        default:
            return "Onbekend";
    }
}

}  // namespace fenk
