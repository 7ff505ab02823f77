/*
 * Reads the applicant of a permit request and the applicant's representative from the message,
 * stores them as contacts and hands out their keys. ReadFrom fills at most one applicant and then
 * looks for a representative; StoreContacts stores whichever contacts were read. Init has to come
 * first, as the contacts get their data module from it.
 */
#include "olo/AangevraagdDoor.h"

namespace fenk {

namespace {

template <class T>
int KeyOf(const std::unique_ptr<T>& contact) {
    // -1 stands for a contact that was not in the message.
    return contact ? contact->ContactKey() : -1;
}

}  // namespace

void TAangevraagdDoor::Init(TDataModule& dataModule) {
    TMessageElement::Init(dataModule);
    // Clears the contacts of an earlier message, which would otherwise be stored again with the
    // next one.
    applicantPerson_.reset();
    applicantCompany_.reset();
    representativePerson_.reset();
    representativeCompany_.reset();
}

template <class T>
std::unique_ptr<T> TAangevraagdDoor::ReadContact(const TXMLItem* element) {
    auto contact = std::make_unique<T>();
    contact->Init(DataModule());
    contact->ReadFrom(element);
    return contact;
}

// Only an element marked for insertion counts. The person is tested first, so with both marked the
// company is ignored.
TAangevraagdDoor::TApplicantKind TAangevraagdDoor::ApplicantKind(const TXMLItem* relation) {
    if (IsMarkedForInsert(Child(relation, "BG:persoon"))) return TApplicantKind::Person;
    if (IsMarkedForInsert(Child(relation, "BG:vestiging"))) return TApplicantKind::Company;
    return TApplicantKind::None;
}

// False means that the relation itself is missing; a relation without a marked applicant still
// gives true, with no contacts read.
bool TAangevraagdDoor::ReadFrom(const TXMLItem* object) {
    const TXMLItem* relation = ChildPath(object, {"LVO:isAangevraagdDoor", "LVO:gerelateerde"});
    if (relation == nullptr) return false;
    switch (ApplicantKind(relation)) {
        case TApplicantKind::Person:
            applicantPerson_ = ReadContact<TContactPersoon>(Child(relation, "BG:persoon"));
            break;
        case TApplicantKind::Company:
            applicantCompany_ = ReadContact<TContactBedrijf>(Child(relation, "BG:vestiging"));
            break;
        case TApplicantKind::None:
            return true;  // no applicant, so no representative either
    }
    ReadRepresentative(Child(object, "LVO:heeftGemachtigde"));
    return true;
}

// Uses the same test as ReadFrom, so the lookup is made only for a person that ReadFrom would
// read. A company gets none.
void TAangevraagdDoor::ReadFirstLookupAhead(const TXMLItem* object) {
    const TXMLItem* relation = ChildPath(object, {"LVO:isAangevraagdDoor", "LVO:gerelateerde"});
    if (relation == nullptr || ApplicantKind(relation) != TApplicantKind::Person) return;
    TContactPersoon::ReadLookupAhead(DataModule(), Child(relation, "BG:persoon"));
}

// The insertion mark of a representative sits on LVO:heeftGemachtigde itself.
void TAangevraagdDoor::ReadRepresentative(const TXMLItem* element) {
    if (!IsMarkedForInsert(element)) return;
    const TXMLItem* relation = Child(element, "LVO:gerelateerde");
    if (relation == nullptr) return;
    // Unlike the applicant, a representative can be a person and a company at once, and both are
    // then kept under separate keys.
    if (const TXMLItem* person = Child(relation, "BG:persoon")) {
        representativePerson_ = ReadContact<TContactPersoon>(person);
    }
    if (const TXMLItem* company = Child(relation, "BG:vestiging")) {
        representativeCompany_ = ReadContact<TContactBedrijf>(company);
    }
}

// Stores the applicant before the representative and stops at the first failure, so contacts
// earlier in the list have already been stored when this returns false. Having no contacts counts
// as success.
bool TAangevraagdDoor::StoreContacts() {
    TContact* const contacts[] = {applicantPerson_.get(), applicantCompany_.get(),
                                  representativePerson_.get(), representativeCompany_.get()};
    for (TContact* contact : contacts) {
        if (contact != nullptr && !contact->Store()) return false;
    }
    return true;
}

// ReadFrom sets either the company or the person, so one key is enough here; without an applicant
// it is -1.
int TAangevraagdDoor::ApplicantKey() const {
    if (applicantCompany_) return applicantCompany_->ContactKey();
    return KeyOf(applicantPerson_);
}

int TAangevraagdDoor::RepresentativePersonKey() const { return KeyOf(representativePerson_); }
int TAangevraagdDoor::RepresentativeCompanyKey() const { return KeyOf(representativeCompany_); }

}  // namespace fenk
