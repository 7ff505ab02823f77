/*
 * Fills a caller's address struct from one XML group, overwriting all four fields together, so
 * nothing of an earlier address survives a successful read.
 */
#include "olo/StreetHouseNumber.h"

#include "infrastructure/XmlHelpers.h"

namespace fenk {

bool ReadStreetHouseNumber(const TXMLItem* group, TStreetHouseNumber& into) {
    if (group == nullptr) return false;
    into.street = GetItemText(group, "BG:straatnaam");
    into.houseNumber = GetItemText(group, "BG:huisnummer");
    into.houseLetter = GetItemText(group, "BG:huisletter");
    into.addition = GetItemText(group, "BG:huisnummertoevoeging");
    return true;
}

}  // namespace fenk
