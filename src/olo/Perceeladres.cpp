#include "olo/Perceeladres.h"

#include <algorithm>

#include "infrastructure/TextHelpers.h"
#include "infrastructure/XmlHelpers.h"

namespace fenk {

namespace {

// "column = :name", or "column is null" for an empty value (which binds nothing).
void AddOptionalCondition(std::string& sql, TDbParams& params, const char* column, const char* name,
                          const std::string& value) {
    sql += " and ";
    sql += column;
    if (value.empty()) {
        sql += " is null";
        return;
    }
    sql += " = :";
    sql += name;
    params.push_back({name, value});
}

}  // namespace

void TPerceeladres::Init(TDataModule& dataModule) {
    TMessageElement::Init(dataModule);
    streetHouseNumber_ = TStreetHouseNumber{};
    place_.clear();
}

void TPerceeladres::ReadAddress(const TXMLItem* relation, int defaultParcelKey) {
    parcelKey_ = defaultParcelKey;
    if (!ReadPlaceAndStreet(relation)) return;
    parcelKey_ = LookupParcel(defaultParcelKey);
}

bool TPerceeladres::ReadPlaceAndStreet(const TXMLItem* relation) {
    const TXMLItem* address = ChildPath(relation, {"LVO:heeftHoofdadres", "LVO:gerelateerde"});
    if (address == nullptr) return false;
    place_ = ResolvePlaceName(GetItemText(address, "BG:woonplaatsnaam"));
    return ReadStreetHouseNumber(Child(address, "BG:straatHuisnummerGrp"), streetHouseNumber_);
}

void TPerceeladres::ReadLookupAhead(const TXMLItem* relation) {
    if (!DataModule().Connection.ReadsAhead()) return;
    const TXMLItem* address = ChildPath(relation, {"LVO:heeftHoofdadres", "LVO:gerelateerde"});
    // A place name outside ASCII has its setting asked of the database: not read twice for this.
    const std::string name = address ? GetItemText(address, "BG:woonplaatsnaam") : std::string();
    if (!std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return;
    if (!ReadPlaceAndStreet(relation)) return;
    std::string sql;
    TDbParams params;
    ParcelQuery(sql, params);
    DataModule().ReadAhead(sql, params, "open " + Worker().Name());
}

// The portal's place name may differ from the local one ("Den Haag" for
// "'s-Gravenhage"); a setting per name maps it.
std::string TPerceeladres::ResolvePlaceName(const std::string& name) {
    const std::string mapped = DataModule().ReadSetting("Koppeling OLO", "Woonplaatsnaam " + name, "S").text;
    return Trim(mapped).empty() ? name : mapped;
}

void TPerceeladres::ParcelQuery(std::string& sql, TDbParams& params) const {
    // Both sides are upper-cased by the database: its upper() also knows letters
    // outside ASCII ("Reahûs"), so an upper-cased text from here would not match.
    sql =
        "select * from VwPerceelAdressen where ddpercvervaldatum is null"
        " and Upper(DvObjPlaats) = Upper(:place) and DvObjStraat = :street";
    params = {{"place", place_}, {"street", streetHouseNumber_.street}};
    AddOptionalCondition(sql, params, "DvObjHuisnummer", "housenumber", streetHouseNumber_.houseNumber);
    AddOptionalCondition(sql, params, "DvObjHuisnrToevoeg", "addition", streetHouseNumber_.addition);
    AddOptionalCondition(sql, params, "DvObjHuisLetter", "letter", streetHouseNumber_.houseLetter);
}

int TPerceeladres::LookupParcel(int defaultParcelKey) {
    std::string sql;
    TDbParams params;
    ParcelQuery(sql, params);
    return FirstInteger(Worker(), sql, params, "DnPerceelKey").value_or(defaultParcelKey);
}

}  // namespace fenk
