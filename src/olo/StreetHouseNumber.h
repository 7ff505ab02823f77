#pragma once
#include <string>

#include "infrastructure/ElementTree.h"

namespace fenk {

// A street and house number group (BG:straatHuisnummerGrp) as contacts and parcels read it.
struct TStreetHouseNumber {
    std::string street, houseNumber, houseLetter, addition;
};
// Reads street, house number, house letter and addition of group into into;
// false, into untouched, when there is no group.
bool ReadStreetHouseNumber(const TXMLItem* group, TStreetHouseNumber& into);

}  // namespace fenk
