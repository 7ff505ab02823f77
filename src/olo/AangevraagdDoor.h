#pragma once
// Who applies (LVO:isAangevraagdDoor) and who acts for the applicant
// (LVO:heeftGemachtigde): up to four contacts.
#include <memory>

#include "olo/Contact.h"

namespace fenk {

class TAangevraagdDoor : public TMessageElement {
public:
    void Init(TDataModule& dataModule) override;
    // False when LVO:isAangevraagdDoor / LVO:gerelateerde is absent.
    virtual bool ReadFrom(const TXMLItem* object);
    // The first look-up StoreContacts makes (the applicant person's bsn), read
    // ahead from the object (where the connection reads ahead).
    void ReadFirstLookupAhead(const TXMLItem* object);
    // Stores the contacts read, stopping at the first that cannot be stored.
    bool StoreContacts();

    int ApplicantKey() const;
    int RepresentativePersonKey() const;
    int RepresentativeCompanyKey() const;

    const TContactPersoon* ApplicantPerson() const { return applicantPerson_.get(); }
    const TContactBedrijf* ApplicantCompany() const { return applicantCompany_.get(); }
    const TContactPersoon* RepresentativePerson() const { return representativePerson_.get(); }
    const TContactBedrijf* RepresentativeCompany() const { return representativeCompany_.get(); }

private:
    enum class TApplicantKind { None, Person, Company };
    static TApplicantKind ApplicantKind(const TXMLItem* relation);
    void ReadRepresentative(const TXMLItem* element);
    template <class T>
    std::unique_ptr<T> ReadContact(const TXMLItem* element);

    std::unique_ptr<TContactPersoon> applicantPerson_;
    std::unique_ptr<TContactBedrijf> applicantCompany_;
    std::unique_ptr<TContactPersoon> representativePerson_;
    std::unique_ptr<TContactBedrijf> representativeCompany_;
};

}  // namespace fenk
