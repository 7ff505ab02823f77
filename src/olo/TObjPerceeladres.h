#pragma once
// The location of an application, looked up among the current parcel addresses.
#include <string>

#include "olo/TObjAanvraagTag.h"

namespace fenk {

class TObjPerceeladres : public TObjAanvraagTag {
public:
    void Init(TFrmDataModule& dataModule) override;
    // relation: the LVO:gerelateerde below LVO:isVoor. Sets ParcelKey.
    void ReadAddress(const TXMLItem* relation, int defaultParcelKey);
    std::string ResolvePlaceName(const std::string& name);
    int LookupParcel(int defaultParcelKey);

    const std::string& Street() const { return street_; }
    const std::string& HouseNumber() const { return houseNumber_; }
    const std::string& HouseLetter() const { return houseLetter_; }
    const std::string& Addition() const { return addition_; }
    const std::string& Place() const { return place_; }
    int ParcelKey() const { return parcelKey_; }

private:
    std::string street_;
    std::string houseNumber_;
    std::string houseLetter_;
    std::string addition_;
    std::string place_;
    int parcelKey_ = -1;
};

}  // namespace fenk
