#include "olo/OmgevingsVergunning.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "data/ApplicationContext.h"
#include "data/DatasetHelpers.h"
#include "database/DbDialect.h"
#include "infrastructure/BoundedText.h"
#include "infrastructure/TextHelpers.h"
#include "infrastructure/XmlHelpers.h"
#include "procedures/CaseFolders.h"

namespace fenk {

namespace {

constexpr int kCaseCodeLength = 20;
constexpr int kDefaultCounterWidth = 20;
const char* const kPermitTable = "TBOMGVERGUNNING";

// The codes of one permit kind that share the mask: greater than the mask and
// at most the mask followed by "zzzzz", in the database's text order.
const char* const kCodesOfMask =
    " from TBOMGVERGUNNING where DVZAAKCODE > :mask and DVZAAKCODE <= :maskupper"
    " and DNKEYSOORTOMGVERG = :kind";

// The byte offset after the first n characters of text.
std::size_t CharacterOffset(const std::string& text, std::size_t characters) {
    return Utf8Left(text, characters).size();
}

bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

void TOmgevingsVergunning::Init(TDataModule& dataModule) {
    TMessageElement::Init(dataModule);
    applicationName_.clear();
    projectDescription_.clear();
    procedureTag_.clear();
    applicationNumber_.clear();
    applicationDate_ = TDateTime();
    permitKindKey_ = -1;
    publicationPeriod_ = 0;
    publish_ = false;
    caseCodeMask_.clear();
    counterWidth_ = kDefaultCounterWidth;
    fatalPeriod_ = 0;
    permitKey_ = -1;
    caseCode_.clear();
    pendingFolders_.clear();
    kindFoundByTag_.reset();
}

bool TOmgevingsVergunning::ReadApplicationData(const TXMLItem* element, int defaultKindKey,
                                               int functionType) {
    if (element == nullptr) return false;
    if (functionType == 1) {
        applicationName_ = Utf8Left(GetItemText(element, "LVO:toelichtingBijIndiening"), 50);
        applicationDate_ = XmlDateToDate(GetItemText(element, "LVO:aanvraagVooroverlegDatum"));
    } else {
        applicationName_ = GetItemText(element, "LVO:aanvraagNaam");
        applicationDate_ = XmlDateToDate(GetItemText(element, "LVO:aanvraagdatum"));
    }
    projectDescription_ = GetItemText(element, "LVO:projectOmschrijving");
    procedureTag_ = GetItemText(element, "LVO:aanvraagProcedure");
    applicationNumber_ = GetItemText(element, "LVO:aanvraagnummer");
    applicationDate_ = applicationDate_.IsZero() ? TDateTime::Today() : applicationDate_.DateOnly();
    permitKindKey_ = LookupPermitKind(procedureTag_, defaultKindKey);
    return true;
}

// The whole row is kept: storing the case needs it, and then reads it no more.
int TOmgevingsVergunning::LookupPermitKind(const std::string& tag, int defaultKindKey) {
    kindFoundByTag_.reset();
    if (tag.empty()) return defaultKindKey;
    // Both sides upper-cased by the database, which also knows letters outside ASCII.
    TClientDataSet& kind = Worker();
    std::optional<int> key;
    if (OpenLookup(kind, "select * from TbSoortOmgVerg where upper(DvLvoTag) = upper(:tag)",
                   {{"tag", tag}}) &&
        !kind.IsEmpty()) {
        kind.First();
        key = kind.FieldByName("dnkey").AsInteger();
        try {
            kindFoundByTag_ = ReadPermitKindRow(kind);
        } catch (const std::exception&) {
            kindFoundByTag_.reset();  // read again by key, which reports it
        }
    }
    kind.Close();
    kind.ClearParams();
    return key.value_or(defaultKindKey);
}

TOmgevingsVergunning::TPermitKindRow TOmgevingsVergunning::ReadPermitKindRow(TClientDataSet& kind) {
    TPermitKindRow row;
    row.key = kind.FieldByName("dnkey").AsInteger();
    row.mask = kind.FieldByName("DvMasker").AsString();
    if (!kind.FieldByName("DnLenOphoger").IsNull())
        row.counterWidth = kind.FieldByName("DnLenOphoger").AsInteger();
    row.procedureKind = kind.FieldByName("DvSoortProc").AsString();
    if (!kind.FieldByName("DnPublAanvrgPer").IsNull())
        row.publicationPeriod = kind.FieldByName("DnPublAanvrgPer").AsInteger();
    row.fatalPeriod = kind.FieldByName("DNFATALEPERIODE").AsInteger();
    return row;
}

void TOmgevingsVergunning::LoadPermitKind() {
    if (kindFoundByTag_ && kindFoundByTag_->key == permitKindKey_) {
        ApplyPermitKind(kindFoundByTag_);
        return;
    }
    OpenOrThrow("select * from TbSoortOmgVerg where dnkey = :kind", {{"kind", Key(permitKindKey_)}},
                "Soort omgevingsvergunning " + std::to_string(permitKindKey_) + " lezen");
    TClientDataSet& kind = Worker();
    std::optional<TPermitKindRow> row;
    if (!DataSetEmpty(kind)) {
        kind.First();
        row = ReadPermitKindRow(kind);
    }
    kind.Close();
    ApplyPermitKind(row);
}

void TOmgevingsVergunning::ApplyPermitKind(const std::optional<TPermitKindRow>& row) {
    caseCodeMask_.clear();
    counterWidth_ = kDefaultCounterWidth;
    publish_ = false;
    publicationPeriod_ = 0;
    fatalPeriod_ = 0;
    if (row) {
        caseCodeMask_ = row->mask;
        // A width of 0 or less would fail every application of the kind: the counter is then written
        // unpadded.
        if (row->counterWidth) counterWidth_ = std::max(1, *row->counterWidth);
        const std::string& procedureKind = row->procedureKind;
        publish_ = (procedureKind == "M" || procedureKind == "R" || procedureKind == "U") &&
                   row->publicationPeriod.has_value();
        publicationPeriod_ = row->publicationPeriod.value_or(0);
        fatalPeriod_ = row->fatalPeriod;
    }
    const int maskLength = static_cast<int>(Utf8Length(caseCodeMask_));
    while (maskLength + counterWidth_ > kCaseCodeLength) --counterWidth_;
}

int TOmgevingsVergunning::CounterOfCode(const std::string& code) const {
    const std::size_t start = CharacterOffset(code, Utf8Length(caseCodeMask_));
    const std::string counterText = Utf8Left(code.substr(start), static_cast<std::size_t>(counterWidth_));
    if (!AllDigits(counterText)) return -1;
    const auto value = ParseIntegerText(counterText);
    if (!value || *value >= INT_MAX) return -1;
    return static_cast<int>(*value);
}

// A code entered by hand can share the mask without a number behind it; the
// counter then goes on from the highest code that does have one.
int TOmgevingsVergunning::HighestWholeCounter() {
    const std::string maskUpper = caseCodeMask_ + "zzzzz";
    OpenOrThrow(std::string("select DVZAAKCODE") + kCodesOfMask,
                {{"mask", caseCodeMask_}, {"maskupper", maskUpper}, {"kind", Key(permitKindKey_)}},
                "Zaakcodes van soort " + std::to_string(permitKindKey_) + " lezen");
    TClientDataSet& codes = Worker();
    int highest = 0;
    for (codes.First(); !codes.Eof(); codes.Next()) {
        highest = std::max(highest, CounterOfCode(codes.FieldByName("DVZAAKCODE").AsString()));
    }
    codes.Close();
    return highest;
}

long long TOmgevingsVergunning::LockFirstCounter() {
    if (counterWidth_ < 1) {
        throw std::runtime_error("Zaakcode: het masker '" + caseCodeMask_ +
                                 "' van soort omgevingsvergunning " + std::to_string(permitKindKey_) +
                                 " laat geen ruimte voor een volgnummer");
    }
    // Held to the end of the message's transaction: no other process derives a
    // case code, of any mask, until this case is committed or rolled back. A
    // lock per mask would not do: the free-code test below runs over all
    // kinds, and masks can share codes (OLO-R + 5 digits, OLO-R0 + 4).
    DataModule().LockCaseCodes(caseCodeMask_);

    const std::string maskUpper = caseCodeMask_ + "zzzzz";
    OpenOrThrow(
        platform::HighestValueQuery(DataModule().Connection.Dialect(), "DVZAAKCODE", "MAXCODE", kCodesOfMask),
        {{"mask", caseCodeMask_}, {"maskupper", maskUpper}, {"kind", Key(permitKindKey_)}},
        "Hoogste zaakcode van soort " + std::to_string(permitKindKey_) + " lezen");
    TClientDataSet& highest = Worker();
    long long counter = 1;
    if (!DataSetEmpty(highest)) {
        highest.First();
        if (!highest.FieldByName("MAXCODE").IsNull()) {
            const int last = CounterOfCode(highest.FieldByName("MAXCODE").AsString());
            highest.Close();
            counter = (last >= 0 ? last : HighestWholeCounter()) + 1LL;
        }
    }
    highest.Close();
    return counter;
}

std::string TOmgevingsVergunning::CandidateCode(long long counter) const {
    return caseCodeMask_ + ZeroPadText(std::to_string(counter), counterWidth_);
}

// The candidate goes in only when no case (of any kind) has it yet: the test
// and the write are one statement, so one round trip less under the lock.
bool TOmgevingsVergunning::WriteCaseCode(const std::string& code, const std::string& hyperlink) {
    const long long updated = DataModule().Connection.Execute(
        "UPDATE TBOMGVERGUNNING SET DVZAAKCODE = :code, DVHYPERLINK = :hyperlink WHERE DNKEY = :permit"
        " AND NOT EXISTS (select 1 from TBOMGVERGUNNING where DVZAAKCODE = :taken)",
        {{"code", code}, {"hyperlink", hyperlink}, {"permit", Key(permitKey_)}, {"taken", code}},
        "Zaakcode " + code + " vastleggen");
    if (updated == 1) return true;
    // Nothing written: the code is taken, or the row is not there.
    OpenOrThrow("select cast(count(*) as integer) as AANTAL from TBOMGVERGUNNING where DNKEY = :permit",
                {{"permit", Key(permitKey_)}},
                "Omgevingsvergunning " + std::to_string(permitKey_) + " controleren");
    const bool present = Worker().FieldByName("AANTAL").AsInteger() > 0;
    Worker().Close();
    if (!present) {
        throw std::runtime_error("Zaakcode " + code + ": omgevingsvergunning " + std::to_string(permitKey_) +
                                 " niet gevonden");
    }
    return false;
}

bool TOmgevingsVergunning::InsertPermit(const std::string& dmsCode, int parcelKey) {
    LoadPermitKind();
    caseCode_.clear();
    InsertRow(dmsCode, parcelKey);
    return true;
}

// Last in the transaction, so the lock that serialises the case codes is
// held only from here to the commit; the templates are read before it, so
// that under it only the code is derived and written.
void TOmgevingsVergunning::AssignCaseCode() {
    const std::string hyperlinkTemplate =
        ReadHyperlinkTemplate(Worker(), TApplicationContext::Instance().ModuleType(), 0);
    std::vector<std::string> folderTemplates;
    if (DataModule().ReadSetting("Koppeling OLO", "AanmaakMappen", "L").text == "T")
        folderTemplates = ReadFolderTemplates(Worker(), kModuleTypeOmgevingsvergunning, 0);

    for (long long counter = LockFirstCounter();; ++counter) {
        const std::string candidate = CandidateCode(counter);
        if (WriteCaseCode(candidate, ExpandFolderTemplate(hyperlinkTemplate, candidate, applicationDate_))) {
            caseCode_ = candidate;
            break;
        }
    }
    pendingFolders_ = ExpandFolderTemplates(folderTemplates, caseCode_, applicationDate_);
}

// The row without its case code and hyperlink: AssignCaseCode writes them.
void TOmgevingsVergunning::InsertRow(const std::string& dmsCode, int parcelKey) {
    TDbParams row;
    row.push_back({"DVAANVRAAGNAAM", applicationName_});
    row.push_back({"DVAANVRAAGOMS", projectDescription_});
    row.push_back({"DDAANVRAAG", applicationDate_});
    row.push_back({"DVLVOAANVRAAGNR", applicationNumber_});
    if (publish_) row.push_back({"DDPUBLAANVRG", applicationDate_.AddDays(publicationPeriod_)});
    if (!dmsCode.empty()) row.push_back({"DVDMSZAAKCODE", dmsCode});
    row.push_back({"DNKEYSOORTOMGVERG", Key(permitKindKey_)});
    row.push_back({"DNKEYPERCEELADRESSEN", Key(parcelKey)});
    row.push_back({"DDFATALEDATUM", applicationDate_.AddDays(fatalPeriod_)});
    permitKey_ = static_cast<int>(DataModule().Connection.InsertReturningKey(
        kPermitTable, row,
        "Omgevingsvergunning van aanvraag " + LoggedValue(applicationNumber_) + " invoegen"));
}

}  // namespace fenk
