#pragma once
// The location of an application, looked up among the current parcel addresses.
#include <string>

#include "olo/MessageElement.h"
#include "olo/StreetHouseNumber.h"

namespace fenk {

class TPerceeladres : public TMessageElement {
public:
    void Init(TDataModule& dataModule) override;
    // relation: the LVO:gerelateerde below LVO:isVoor. Sets ParcelKey.
    void ReadAddress(const TXMLItem* relation, int defaultParcelKey);
    // The look-up ReadAddress makes for relation, read ahead (where the connection reads ahead).
    void ReadLookupAhead(const TXMLItem* relation);
    std::string ResolvePlaceName(const std::string& name);
    int LookupParcel(int defaultParcelKey);

    int ParcelKey() const { return parcelKey_; }

private:
    // The place and street of the relation's main address; false when there is nothing to look up.
    bool ReadPlaceAndStreet(const TXMLItem* relation);
    void ParcelQuery(std::string& sql, TDbParams& params) const;

    TStreetHouseNumber streetHouseNumber_;
    std::string place_;
    int parcelKey_ = -1;
};

}  // namespace fenk
