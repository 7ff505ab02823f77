/*
 * Reads persons and companies from BG elements and stores both kinds in TBCONTACTADRESSEN. Init
 * empties a contact, ReadFrom fills its fields, and Store opens a row on the worker dataset, sets
 * the columns and posts through PostAndTakeKey. The key of a new row may still be on its way after
 * Store; ContactKey fetches it when it is first asked for. A person with a bsn can update an
 * existing row, whereas a company gets a new one.
 */
#include "olo/Contact.h"

#include "data/FieldHelpers.h"
#include "infrastructure/TextHelpers.h"
#include "infrastructure/XmlHelpers.h"

namespace fenk {

namespace {

void SetColumn(TClientDataSet& row, const char* column, const std::string& value) {
    SetFieldString(row.FieldByName(column), value);
}

}  // namespace

// Clears both forms of the key along with the fields, so that a contact used again cannot answer
// with the key of an earlier row.
void TContact::Init(TDataModule& dataModule) {
    TMessageElement::Init(dataModule);
    bsn.clear();
    initials.clear();
    namePrefix.clear();
    surname.clear();
    gender.clear();
    email.clear();
    phone.clear();
    correspondence = TAddress{};
    companyName.clear();
    tradeRegisterNumber.clear();
    fax.clear();
    contactKey_ = -1;
    heldKey_.reset();
    residence = TAddress{};
}

// The base contact can neither be read nor stored; TContactPersoon and TContactBedrijf supply the
// working versions.
bool TContact::ReadFrom(const TXMLItem*) { return false; }
bool TContact::Store() { return false; }

// Gives one of three codes whatever the message holds: "v" becomes "V", while an empty text or "X"
// becomes "O".
std::string TContact::GenderCode(const std::string& text) {
    const std::string upper = UpperCase(text);
    return (upper == "M" || upper == "V" || upper == "O") ? upper : "O";
}

void TContact::ReadCorrespondenceAddress(const TXMLItem* element, bool postBoxAllowed) {
    const TXMLItem* related = Child(element, "BG:gerelateerde");
    if (related == nullptr) return;
    correspondence.postcode = GetItemText(related, "BG:postcode");
    correspondence.place = GetItemText(related, "BG:woonplaatsnaam");
    const std::string postBox = GetItemText(related, "BG:postbusnummer");
    // A post box takes the place of the street: number 12 gives the street "Postbus 12", and the
    // house number fields are left as they were. When post boxes are not allowed, the number is
    // ignored and the street group is read.
    if (postBoxAllowed && !postBox.empty()) {
        correspondence.street = "Postbus " + postBox;
        return;
    }
    const TXMLItem* group = Child(related, "BG:straatHuisnummerGrp");
    if (!ReadStreetHouseNumber(group, correspondence)) return;
    correspondence.indication = GetItemText(group, "BG:aanduidingBijHuisnummer");
}

void TContact::ReadResidenceAddress(const TXMLItem* element) {
    const TXMLItem* related = Child(element, "BG:gerelateerde");
    if (related == nullptr) return;
    residence.postcode = GetItemText(related, "BG:postcode");
    residence.place = GetItemText(related, "BG:woonplaatsnaam");
    ReadStreetHouseNumber(Child(related, "BG:straatHuisnummerGrp"), residence);
}

void TContact::SetCommonColumns(TClientDataSet& row) const {
    SetColumn(row, "DVTELEFOON", phone);
    SetColumn(row, "DVEMAIL", email);
    SetColumn(row, "DVSTRAATNAAM", correspondence.street);
    SetColumn(row, "DVHUISNUMMER", correspondence.houseNumber);
    SetColumn(row, "DVHUISLETTER", correspondence.houseLetter);
    SetColumn(row, "DVHUISNUMMERTOEVOEGING", correspondence.addition);
    SetColumn(row, "DVAANDUIDINGBIJHUISNUMMER", correspondence.indication);
    SetColumn(row, "DVPOSTCODE", correspondence.postcode);
    SetColumn(row, "DVWOONPLAATSNAAM", correspondence.place);
    SetColumn(row, "DVVESTSTRAAT", residence.street);
    SetColumn(row, "DVVESTHUISNR", residence.houseNumber);
    SetColumn(row, "DVVESTHUISLETTER", residence.houseLetter);
    SetColumn(row, "DVVESTHUISTOEV", residence.addition);
    SetColumn(row, "DVVESTPC", residence.postcode);
    SetColumn(row, "DVVESTPLAATS", residence.place);
}

// Asks the connection for a held key once and then keeps it, so later calls return the stored
// number. Asking makes the key needed at that moment, so calling this earlier than necessary gives
// up the gain of holding the insert back. The result is -1 when there is no key.
int TContact::ContactKey() const {
    if (heldKey_) {
        contactKey_ = static_cast<int>(DataModule().Connection.KeyOf(*heldKey_));
        heldKey_.reset();
    }
    return contactKey_;
}

void TContact::PostAndTakeKey(bool isNew) {
    TClientDataSet& row = Worker();
    // Nothing needs a new contact's key before the contact links, so its
    // insert goes out with the statements after it.
    struct THeldKeys {
        TClientDataSet& dataset;
        // The flag sits on a dataset that other code uses too. The destructor lowers it even when
        // Post throws, so that later inserts do not have their keys held by accident.
        explicit THeldKeys(TClientDataSet& d) : dataset(d) { dataset.InsertKeysHeld = true; }
        ~THeldKeys() { dataset.InsertKeysHeld = false; }
    } held(row);
    row.Post();
    if (isNew) {
        heldKey_ = row.LastHeldKey();
        contactKey_ = -1;
        // The key can be known already, in which case it is taken at once and nothing remains to
        // be fetched.
        if (heldKey_ && heldKey_->value) {
            contactKey_ = static_cast<int>(*heldKey_->value);
            heldKey_.reset();
        }
    }
    row.Close();
}

bool TContactPersoon::ReadFrom(const TXMLItem* element) {
    // An absent element is no error: the fields keep the empty values from Init.
    if (element == nullptr) return true;
    bsn = GetItemText(element, "BG:bsn");
    if (const TXMLItem* names = Child(element, "BG:naamPrsGrp")) {
        initials = GetItemText(names, "BG:voorletters");
        namePrefix = GetItemText(names, "BG:voorvoegselGeslachtsnaam");
        surname = GetItemText(names, "BG:geslachtsnaam");
    }
    gender = GenderCode(GetItemText(element, "BG:geslachtsaanduiding"));
    email = GetItemText(element, "BG:e-mailAdres");
    phone = GetItemText(element, "BG:telefoonnummer");
    // A post box number in a person's address is ignored; the company version passes true.
    ReadCorrespondenceAddress(Child(element, "BG:heeftAlsCorrespondentieAdres"), false);
    ReadResidenceAddress(Child(element, "BG:heeftAlsVerblijfsAdres"));
    return true;
}

// A person is the same contact as an earlier one with the same bsn; that
// contact takes the message's values. Without a bsn there is nothing to match
// on: a search for the empty text would take over any contact whose bsn was
// stored as an empty text rather than null.
namespace {

const char* const kContactByBsn = "select * from TBCONTACTADRESSEN where DVSOFINUMMER = :bsn";

}  // namespace

// Has to use the same statement, bsn and dataset name as Store, or the row sent for here is not
// the one Store asks for. Without a bsn nothing is sent, as Store then does no search.
void TContactPersoon::ReadLookupAhead(TDataModule& dataModule, const TXMLItem* element) {
    if (element == nullptr || !dataModule.Connection.ReadsAhead()) return;
    const std::string bsn = GetItemText(element, "BG:bsn");
    if (!bsn.empty())
        dataModule.ReadAhead(kContactByBsn, {{"bsn", bsn}}, "open " + dataModule.TblTbWorker.Name());
}

bool TContactPersoon::Store() {
    if (bsn.empty()) {
        // No contact is meant to have key -1, the value for "no key" here, so this opens the
        // table's columns without a row and the branch below inserts.
        OpenForInsertOrThrow("select * from TBCONTACTADRESSEN where DnKey = -1",
                             "Contactpersoon zonder bsn openen");
    } else {
        OpenOrThrow(kContactByBsn, {{"bsn", bsn}}, "Contactpersoon zoeken op bsn");
    }
    TClientDataSet& row = Worker();
    const bool isNew = row.IsEmpty();
    if (isNew) {
        row.Insert();
        SetColumn(row, "DVSOFINUMMER", bsn);
    } else {
        row.First();
        // Taken here because PostAndTakeKey sets the key only for a new row. If several contacts
        // share the bsn, the first one returned is updated.
        contactKey_ = row.FieldByName("DNKEY").AsInteger();
        row.Edit();
    }
    SetColumn(row, "DVACHTERNAAM", surname);
    SetColumn(row, "DVVOORLETTERS", initials);
    SetColumn(row, "DVVOORVOEGSEL", namePrefix);
    SetColumn(row, "DVGESLACHT", gender);
    SetCommonColumns(row);
    PostAndTakeKey(isNew);
    return HasKey();
}

// The flag belongs to this class, so the base Init does not reset it; left over, it would make
// Store write contact person columns for a company without one.
void TContactBedrijf::Init(TDataModule& dataModule) {
    TContact::Init(dataModule);
    hasContactPerson_ = false;
}

bool TContactBedrijf::ReadFrom(const TXMLItem* element) {
    if (element == nullptr) return true;
    tradeRegisterNumber = GetItemText(element, "BG:handelsRegisternummer");
    if (const TXMLItem* names = Child(element, "BG:naamNnpGrp")) {
        companyName = GetItemText(names, "BG:statutaireNaamVennootschapsnaam");
    }
    email = GetItemText(element, "BG:e-mailAdres");
    phone = GetItemText(element, "BG:telefoonnummer");
    fax = GetItemText(element, "BG:faxnummer");
    ReadCorrespondenceAddress(Child(element, "BG:heeftAlsCorrespondentieAdres"), true);
    ReadResidenceAddress(Child(element, "BG:heeftAlsVestigingsAdres"));
    const TXMLItem* contactPerson = Child(element, "BG:contactpersoon");
    hasContactPerson_ = contactPerson != nullptr;
    if (hasContactPerson_) {
        // The person fields of the base class hold the company's contact person here. They are
        // read under other element names than in TContactPersoon::ReadFrom.
        initials = GetItemText(contactPerson, "BG:voorletters");
        namePrefix = GetItemText(contactPerson, "BG:voorvoegselAchternaam");
        surname = GetItemText(contactPerson, "BG:achternaam");
        gender = GenderCode(GetItemText(contactPerson, "BG:geslachtsaanduiding"));
    }
    return true;
}

// A company is never matched to an earlier contact: every message gives a new one.
bool TContactBedrijf::Store() {
    OpenForInsertOrThrow("select * from TBCONTACTADRESSEN where DnKey = -1", "Contactadres bedrijf openen");
    TClientDataSet& row = Worker();
    row.Insert();
    SetColumn(row, "DVBIN", tradeRegisterNumber);
    // Without a contact person these columns are not touched, so the new row does not get a gender
    // or name that the message never gave.
    if (hasContactPerson_) {
        SetColumn(row, "DVACHTERNAAM", surname);
        SetColumn(row, "DVVOORLETTERS", initials);
        SetColumn(row, "DVVOORVOEGSEL", namePrefix);
        SetColumn(row, "DVGESLACHT", gender);
    }
    SetColumn(row, "DVBEDRIJFSNAAM", companyName);
    SetCommonColumns(row);
    SetColumn(row, "DVFAX", fax);
    // Always true, since the row was inserted above; the key may therefore be held until
    // ContactKey is called.
    PostAndTakeKey(true);
    return HasKey();
}

}  // namespace fenk
