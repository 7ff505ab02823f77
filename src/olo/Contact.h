#pragma once
// A contact of an application: a natural person or an establishment, read from
// its StUF-BG data and stored in TBCONTACTADRESSEN.
#include <optional>
#include <string>

#include "olo/MessageElement.h"
#include "olo/StreetHouseNumber.h"

namespace fenk {

class TContact : public TMessageElement {
public:
    void Init(TDataModule& dataModule) override;
    virtual bool ReadFrom(const TXMLItem* element);
    virtual bool Store();

    // The contact's DNKEY, -1 without one. A new contact's key may still be
    // held with its insert: asked of the connection here, when it is needed.
    int ContactKey() const;
    static std::string GenderCode(const std::string& text);

    // Read values, for the owner and for tests.
    struct TAddress : TStreetHouseNumber {
        std::string indication, postcode, place;
    };
    std::string bsn, initials, namePrefix, surname, gender, email, phone;
    TAddress correspondence;
    std::string companyName, tradeRegisterNumber, fax;
    TAddress residence;

protected:
    void ReadCorrespondenceAddress(const TXMLItem* element, bool postBoxAllowed);
    void ReadResidenceAddress(const TXMLItem* element);
    // Columns shared by persons and companies: phone, e-mail and both addresses.
    void SetCommonColumns(TClientDataSet& row) const;
    // Posts the row on the working dataset; the data module applies it at once.
    // New rows take the key the insert gave them, or hold it until it is
    // asked for where the insert is held; a refused insert leaves -1.
    void PostAndTakeKey(bool isNew);
    // A key, or one held with the insert.
    bool HasKey() const { return contactKey_ != -1 || heldKey_.has_value(); }

    mutable int contactKey_ = -1;
    mutable std::optional<platform::THeldKey> heldKey_;  // the new row's, until it is asked for
};

class TContactPersoon : public TContact {
public:
    bool ReadFrom(const TXMLItem* element) override;  // BG:persoon
    bool Store() override;
    // The look-up by bsn of the person element's Store, read ahead (where the connection reads ahead).
    static void ReadLookupAhead(TDataModule& dataModule, const TXMLItem* element);
};

class TContactBedrijf : public TContact {
public:
    void Init(TDataModule& dataModule) override;
    bool ReadFrom(const TXMLItem* element) override;  // BG:vestiging
    bool Store() override;
    bool HasContactPerson() const { return hasContactPerson_; }

private:
    bool hasContactPerson_ = false;
};

}  // namespace fenk
