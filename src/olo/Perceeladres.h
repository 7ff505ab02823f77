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
    std::string ResolvePlaceName(const std::string& name);
    int LookupParcel(int defaultParcelKey);

    int ParcelKey() const { return parcelKey_; }

private:
    TStreetHouseNumber streetHouseNumber_;
    std::string place_;
    int parcelKey_ = -1;
};

}  // namespace fenk
