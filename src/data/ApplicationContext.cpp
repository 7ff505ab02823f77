/*
 * Maps a module type number to its one-letter code and to the name of its key column, as pure
 * lookups without state.
 */
#include "data/ApplicationContext.h"

namespace fenk {

std::string TApplicationContext::ModuleLetter(int moduleType) {
    static constexpr char kLetters[] = " BOHCSIEMALPKFW";  // index = module type 0..14
    // The bounds match the table: type 1 gives "B", 14 gives "W", anything outside gives a space.
    if (moduleType < 1 || moduleType > 14) return " ";
    return std::string(1, kLetters[moduleType]);
}

// subKind matters only for type 7. Types without a column give an empty string, which callers must
// expect.
std::string TApplicationContext::ModuleKeyColumn(int moduleType, int subKind) {
    switch (moduleType) {
        case 1:
            return "DnKeyBouwvergunningen";
        case 2:
            return "DnKeyOvVergunningen";
        case 3:
            return "DnKeyhandhavingen";
        case 4:
            return "DnKeyHorecaVergunningen";
        case 5:
            return "DnKeyBestemmingsplannen";
        case 6:
            return "DnKeyInfoAanvraag";
        case 7:
            return subKind == 2 ? "DnKeyMilVergunningen" : "DnKeyMilInrichtingen";
        case 13:
            return "DnKeyMilInrichtingen";
        case 14:
            return "DnKeyOmgVergunningen";
        default:
            return {};
    }
}

}  // namespace fenk
