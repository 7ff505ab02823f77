/*
 * Carries one message from element tree to database rows. Initialise loads the reference data,
 * Prepare builds fresh objects for an attempt, and ReadAndStore first fills these from the tree
 * and then writes them inside the transaction that Begin opened; Commit and MakeFolders follow.
 * Function types 0 and 1 make a new case with its contacts, advice requests, procedure steps and
 * free fields, while 3 to 7 add records to a case found by application number. The stages share
 * one Impl, and RunStep labels the errors that leave them.
 */
#include "olo/Aanvraagbericht.h"

#include <optional>
#include <stdexcept>
#include <vector>

#include "data/ApplicationContext.h"
#include "infrastructure/BoundedText.h"
#include "infrastructure/ServiceLog.h"
#include "infrastructure/TextHelpers.h"
#include "olo/AangevraagdDoor.h"
#include "olo/Advies.h"
#include "olo/MessageElement.h"
#include "olo/OloBericht.h"
#include "olo/OloReferenties.h"
#include "olo/OmgevingsVergunning.h"
#include "olo/Perceeladres.h"
#include "olo/Werkzaamheid.h"
#include "procedures/CaseFolders.h"
#include "procedures/CaseProcedures.h"

namespace fenk {

namespace {

const char* const kLogSource = "TObjAanvraagbericht";

// Used for the read-ahead in StoreAdviceRequests and for the look-up in InsertFreeFields. Text and
// parameters have to stay the same in both places, or the answer fetched early is not the one
// asked for later.
constexpr const char* kFreeFieldMeanings =
    "select * from TBVRIJEVELDENBETEKENISSEN where DVVANTOEPOP = :letter order by DnVolgorde";

TDbParams FreeFieldMeaningParams() { return {{"letter", TApplicationContext::Instance().ModuleLetter()}}; }

}  // namespace

// Initialise sets the data module, references, function type, body and codes, which hold for all
// attempts. Prepare replaces the permit, message source and stored records, and for an application
// also the applicants and activities, so that a second attempt does not store what the first one
// read.
struct TAanvraagbericht::Impl {
    TDataModule* dm = nullptr;  // not owned
    TOloReferenties references;
    std::optional<TOutcome> status;  // nullopt until a check or a path decides
    int functionType = 0;
    const TXMLItem* bodyItem = nullptr;  // not owned
    std::unique_ptr<TOmgevingsVergunning> permit;
    std::unique_ptr<TAangevraagdDoor> applicants;
    std::vector<std::unique_ptr<TOloBericht>> storedMessages;
    std::vector<std::unique_ptr<TWerkzaamheid>> activities;
    const TXMLItem* firstActivity = nullptr;  // of the tree: its location is the parcel
    int parcelKey = -1;
    std::string dmsCode;
    std::string messageId;
    // Shared by every record the message makes.
    std::shared_ptr<const TOloBerichtBron> message;
    // Holds the pointer, not a copy, so a name passed to EnterStep or SetStep must live as long as
    // it can be asked for; the names in this file are string literals.
    const char* step = "";                    // the step running, for a database failure
    std::optional<TDatabaseFailure> failure;  // the connection or server failed: no outcome of the message

    // Runs one step of a path; an error leaving it names the step and the application.
    // A statement sent together with others may fail in a later step: the
    // error then names the step that sent it.
    template <class F>
    auto RunStep(const std::string& application, const char* name, F&& fn) {
        EnterStep(name);
        // Application 123 in step "vastleggen" gives the prefix "Aanvraag '123', vastleggen: ";
        // without a number it starts with "OLO-bericht, ".
        const auto context = [&](const std::string& failedStep) {
            return (application.empty() ? std::string("OLO-bericht, ")
                                        : "Aanvraag '" + LoggedValue(application) + "', ") +
                   (failedStep.empty() ? std::string(name) : failedStep) + ": ";
        };
        try {
            return fn();
        } catch (const platform::EDatabaseError& e) {
            // Handled before std::exception so that the error stays an EDatabaseError and a
            // handler further out can still ask it IsDatabaseFailure.
            throw platform::EDatabaseError(e, context(e.CallerStep()) + e.what());
        } catch (const std::exception& e) {
            throw std::runtime_error(context("") + e.what());
        }
    }
    void EnterStep(const char* name) {
        step = name;
        if (dm) dm->Connection.SetCallerStep(name);
    }
    // A failure replaces the status, so Outcome() reports the lost database and not a verdict on
    // the message. The step running at this moment is recorded, so call this before another step
    // is entered.
    void NoteDatabaseFailure(const std::string& error, bool transactionStarted) {
        failure = TDatabaseFailure{step, error, transactionStarted};
        status.reset();
    }

    TDataModule& Dm() const {
        if (dm == nullptr) throw std::logic_error("TAanvraagbericht used before Initialise");
        return *dm;
    }
    std::string ApplicationNumber() const { return permit ? permit->ApplicationNumber() : std::string(); }

    void CreatePermit();
    // Reading.
    bool ReadApplication();
    void ParseActivities(const TXMLItem* object);
    void ReadActivities();
    void ReadLookupsAhead(const TXMLItem* object);
    int ReadParcelKey(const TXMLItem* element);
    void AddMessagesFor(const TXMLItem* element, const char* name);
    void AddMessage(const TXMLItem* element);
    bool ReadFollowUp();
    int FindCaseByApplicationNumber(const std::string& number);
    // Storing.
    bool StoreApplication();
    TOutcome StoreFollowUp();
    void InsertInTreatmentBy(int permitKey);
    void InsertContactLinks(int permitKey);
    void StoreAdviceRequests(int permitKey);
    void CreateProcedureSteps(int permitKey);
    void InsertFreeFields(int permitKey);
};

TAanvraagbericht::TAanvraagbericht() : impl_(std::make_unique<Impl>()) {}
TAanvraagbericht::~TAanvraagbericht() = default;

// dm is set before EnterStep, which passes the step to the connection only when there is a data
// module. True means that neither a status nor a failure was recorded.
bool TAanvraagbericht::Initialise(TDataModule& dataModule, int functionType, const TXMLItem* bodyItem,
                                  const std::string& dmsCode, const std::string& messageId) {
    Impl& d = *impl_;
    d.dm = &dataModule;
    d.functionType = functionType;
    d.bodyItem = bodyItem;
    d.status.reset();
    d.failure.reset();
    d.EnterStep("referentiegegevens lezen");
    try {
        d.status = LoadReferences(dataModule, d.references);
    } catch (const platform::EDatabaseError& e) {
        // Only a failing connection or server becomes an outcome; any other database error goes to
        // the caller as an exception. The false below says that no transaction had been started.
        if (!e.IsDatabaseFailure()) throw;
        d.NoteDatabaseFailure(e.what(), false);
    }
    d.dmsCode = dmsCode;
    d.messageId = messageId;
    d.message.reset();
    return !d.status && !d.failure;
}

const std::string& TAanvraagbericht::PackedMessage() const {
    // Static, because the method returns a reference that has to outlive the call.
    static const std::string none;
    return impl_->message ? impl_->message->PackedText() : none;
}

TMessageOutcome TAanvraagbericht::Outcome() const {
    if (impl_->failure) return TMessageOutcome::DatabaseFailure(*impl_->failure);
    // Asked before a path decided: nothing was processed.
    return TMessageOutcome::Of(impl_->status.value_or(TOutcome::CheckFailed));
}

std::string TAanvraagbericht::ApplicationNumber() const { return impl_->ApplicationNumber(); }

std::string TAanvraagbericht::CaseCode() const {
    return impl_->permit ? impl_->permit->CaseCode() : std::string();
}

// Has to run before each ReadAndStore: reading fills the permit and applicants and appends to the
// lists, but does not create or empty them. The message source is shared by the records AddMessage
// makes later.
void TAanvraagbericht::Prepare(const TMessageText& message) {
    Impl& d = *impl_;
    // An application's records carry no message text.
    d.message = std::make_shared<TOloBerichtBron>(FunctionText(d.functionType), d.messageId,
                                                  IsApplication() ? TMessageText() : message);
    d.CreatePermit();
    d.storedMessages.clear();
    if (!IsApplication()) return;
    d.applicants = std::make_unique<TAangevraagdDoor>();
    d.applicants->Init(d.Dm());
    d.activities.clear();
}

void TAanvraagbericht::Begin(std::optional<TMessageTransaction>& transaction) {
    impl_->RunStep("", "transactie starten", [&] { transaction.emplace(impl_->Dm()); });
}

// Throws the error inside a step with the name Begin uses, so that RunStep's handler adds the
// context to it.
void TAanvraagbericht::RaiseBeginFailure(const platform::EDatabaseError& e) {
    impl_->RunStep("", "transactie starten", [&] { throw e; });
    throw e;  // not reached: the step raises it with its context
}

// Reading runs as one step, still without an application number, and has to succeed before
// anything is stored. Storing is not wrapped here because StoreApplication and StoreFollowUp run
// their own steps; a step around them would put a second prefix on each error.
TOutcome TAanvraagbericht::ReadAndStore() {
    Impl& d = *impl_;
    if (IsApplication()) {
        if (!d.RunStep("", "aanvraag lezen", [&] { return d.ReadApplication(); }))
            return TOutcome::ElementMissing;
        return d.StoreApplication() ? TOutcome::Processed : TOutcome::ContactNotStored;
    }
    if (!d.RunStep("", "bericht lezen", [&] { return d.ReadFollowUp(); })) return TOutcome::ElementMissing;
    return d.StoreFollowUp();
}

void TAanvraagbericht::Commit(TMessageTransaction& transaction) {
    impl_->RunStep(ApplicationNumber(), "vastleggen", [&] { transaction.Commit(); });
}

// A folder cannot be rolled back with the transaction, hence the call after Commit. For a
// follow-up, or before Prepare, this does nothing.
void TAanvraagbericht::MakeFolders() {
    if (IsApplication() && impl_->permit) MakeCaseFolders(impl_->permit->PendingFolders());
}

bool TAanvraagbericht::IsApplication() const { return impl_->functionType <= 1; }
int TAanvraagbericht::PermitKey() const { return impl_->permit ? impl_->permit->PermitKey() : -1; }
void TAanvraagbericht::SetStep(const char* step) { impl_->EnterStep(step); }
const char* TAanvraagbericht::Step() const { return impl_->step; }

void TAanvraagbericht::Impl::CreatePermit() {
    permit = std::make_unique<TOmgevingsVergunning>();
    permit->Init(Dm());
}

// --- Reading -------------------------------------------------------------

bool TAanvraagbericht::Impl::ReadApplication() {
    const TXMLItem* object = ChildPath(bodyItem, {"LVO:body", "LVO:update", "LVO:object"});
    if (object == nullptr) return false;
    if (functionType == 0) ParseActivities(object);  // the tree only: their look-ups come below
    // The first activity and the parts have to be parsed by now, and the statements have to go out
    // before the calls below ask for their answers.
    ReadLookupsAhead(object);
    const int defaultKindKey =
        functionType == 1 ? references.preConsultationKindKey : references.defaultPermitKindKey;
    if (!permit->ReadApplicationData(Child(object, "LVO:aanvraagGegevens"), defaultKindKey, functionType)) {
        return false;
    }
    if (!applicants->ReadFrom(object)) return false;
    if (functionType == 0) {
        ReadActivities();
    } else {
        // No activities were parsed for this type, so the parcel comes from the object itself, and
        // StoreApplication later has no parts to store.
        parcelKey = ReadParcelKey(object);
    }
    AddMessagesFor(object, "LVO:bijlage");
    return true;
}

namespace {

// The pointers are borrowed and valid until the activities are cleared or destroyed. Parts keep
// the order of their activities: with two parts in the first activity and one in the second, the
// list has three entries, the last from the second.
std::vector<TOnderdeel*> PartsOf(const std::vector<std::unique_ptr<TWerkzaamheid>>& activities) {
    std::vector<TOnderdeel*> parts;
    for (const auto& activity : activities)
        for (const auto& part : activity->Parts()) parts.push_back(part.get());
    return parts;
}

}  // namespace

void TAanvraagbericht::Impl::ParseActivities(const TXMLItem* object) {
    firstActivity = nullptr;
    for (int i = 0; i < object->SubItemCount(); ++i) {
        const TXMLItem* child = object->SubItems(i);
        if (!SameText(child->Name(), "LVO:werkzaamheid")) continue;
        // Depends on Prepare having emptied the list. If activities of an earlier attempt were
        // still in it, firstActivity would stay null and the case would get the default parcel.
        if (activities.empty()) firstActivity = child;
        auto activity = std::make_unique<TWerkzaamheid>();
        activity->Init(Dm());
        activity->ReadWithoutKinds(child);
        activities.push_back(std::move(activity));
    }
}

// The parcel of a submitted application is the location of its first activity.
void TAanvraagbericht::Impl::ReadActivities() {
    // Stays in force for an application without activities.
    parcelKey = references.defaultParcelKey;
    if (firstActivity) parcelKey = ReadParcelKey(firstActivity);
    // The kinds of all parts in one statement.
    TOnderdeel::LookUpPartKinds(Dm(), PartsOf(activities), references.defaultActivityKey);
}

// The look-ups of the parcel, the parts' kinds and the first contact do not
// depend on each other's answers: on a session that reads ahead they go
// behind the permit kind's, in one round trip. Nothing is written between
// them and the look-ups that take their rows.
void TAanvraagbericht::Impl::ReadLookupsAhead(const TXMLItem* object) {
    if (!Dm().Connection.ReadsAhead()) return;
    // The same choice as in ReadApplication: the first activity for type 0, the object for type 1.
    // If the two differed, the look-up sent ahead would be for another address. Without an
    // activity there is no address to ask for.
    const TXMLItem* parcelOf = functionType == 0 ? firstActivity : object;
    if (const TXMLItem* relation =
            parcelOf ? ChildPath(parcelOf, {"LVO:isVoor", "LVO:gerelateerde"}) : nullptr) {
        TPerceeladres address;
        address.Init(Dm());
        address.ReadLookupAhead(relation);
    }
    if (functionType == 0) TOnderdeel::ReadPartKindsAhead(Dm(), PartsOf(activities));
    applicants->ReadFirstLookupAhead(object);
}

int TAanvraagbericht::Impl::ReadParcelKey(const TXMLItem* element) {
    const TXMLItem* relation = ChildPath(element, {"LVO:isVoor", "LVO:gerelateerde"});
    // Without a location the default parcel is returned and no address is looked up.
    if (relation == nullptr) return references.defaultParcelKey;
    TPerceeladres address;
    address.Init(Dm());
    address.ReadAddress(relation, references.defaultParcelKey);
    return address.ParcelKey();
}

void TAanvraagbericht::Impl::AddMessagesFor(const TXMLItem* element, const char* name) {
    for (int i = 0; i < element->SubItemCount(); ++i) {
        const TXMLItem* child = element->SubItems(i);
        if (SameText(child->Name(), name)) AddMessage(child);
    }
}

// A null element is passed for the types whose record has no attachment element (5, 6 and 7 in
// ReadFollowUp). All records point to the one message source, so the text is held once, however
// many attachments there are.
void TAanvraagbericht::Impl::AddMessage(const TXMLItem* element) {
    auto record = std::make_unique<TOloBericht>();
    record->Init(Dm());
    record->SetMessage(message);
    record->ReadAttachment(element);
    storedMessages.push_back(std::move(record));
}

bool TAanvraagbericht::Impl::ReadFollowUp() {
    const TXMLItem* body = Child(bodyItem, "LVO:body");
    const TXMLItem* container = nullptr;
    // The application data sits under a different element per type, with 5 and 7 sharing one. A
    // type without a case here, such as 2, leaves container null, and ReadAndStore then answers
    // ElementMissing.
    switch (functionType) {
        case 3:
            container = ChildPath(body, {"LVO:update", "LVO:object"});
            break;
        case 4:
            container = Child(body, "LVO:aanvraagMetNieuweBijlagen");
            break;
        case 5:
        case 7:
            container = Child(body, "LVO:aanvraag");
            break;
        case 6:
            container = Child(body, "LVO:object");
            break;
        default:
            break;
    }
    if (container == nullptr) return false;
    if (!permit->ReadApplicationData(Child(container, "LVO:aanvraagGegevens"), -1, functionType))
        return false;
    // Types 3 and 4 get one record for each matching child, so three LVO:bijlage elements give
    // three records; the others that reach this point get exactly one.
    switch (functionType) {
        case 3:
            AddMessagesFor(container, "LVO:adviesDocument");
            break;
        case 4:
            AddMessagesFor(container, "LVO:bijlage");
            break;
        default:
            AddMessage(nullptr);
            break;
    }
    return true;
}

int TAanvraagbericht::Impl::FindCaseByApplicationNumber(const std::string& number) {
    // Without this, an empty number could match a case stored with an empty number, and the
    // follow-up would land there.
    if (number.empty()) return -1;
    // Both sides are put in upper case, so "ab12" finds "AB12". No row gives -1, which
    // StoreFollowUp turns into NoCaseForFollowUp.
    return FirstInteger(Dm().TblTbWorker,
                        "select dnkey from TbOmgvergunning where upper(DVLVOAANVRAAGNR) = upper(:number)",
                        {{"number", number}}, "dnkey")
        .value_or(-1);
}

// --- Storing -------------------------------------------------------------

bool TAanvraagbericht::Impl::StoreApplication() {
    // The order follows the dependencies. The permit insert gives the key that the later rows
    // refer to, the links need the contacts as well, and the advice query reads the consents of
    // this permit, so StoreParts comes before it. On false, rows already written are left to the
    // caller's rollback.
    const std::string number = ApplicationNumber();
    if (!RunStep(number, "contacten opslaan", [&] { return applicants->StoreContacts(); })) return false;
    if (!RunStep(number, "omgevingsvergunning invoegen",
                 [&] { return permit->InsertPermit(dmsCode, parcelKey); })) {
        return false;
    }
    const int permitKey = permit->PermitKey();
    RunStep(number, "in behandeling bij invoegen", [&] { InsertInTreatmentBy(permitKey); });
    RunStep(number, "contactkoppelingen invoegen", [&] { InsertContactLinks(permitKey); });
    RunStep(number, "toestemmingen opslaan", [&] {
        for (const auto& activity : activities) activity->StoreParts(permitKey);
    });
    RunStep(number, "adviesaanvragen opslaan", [&] { StoreAdviceRequests(permitKey); });
    RunStep(number, "procedurestappen aanmaken", [&] { CreateProcedureSteps(permitKey); });
    RunStep(number, "vrije velden invoegen", [&] { InsertFreeFields(permitKey); });
    RunStep(number, "OLO-berichten opslaan", [&] { TOloBericht::InsertMessages(storedMessages, permitKey); });
    // Last: the case-code lock is then held only until the commit.
    RunStep(number, "zaakcode toekennen", [&] { permit->AssignCaseCode(); });
    return true;
}

// A follow-up message leaves its records with the case of its application number.
TOutcome TAanvraagbericht::Impl::StoreFollowUp() {
    const int caseKey = RunStep(ApplicationNumber(), "zaak zoeken",
                                [&] { return FindCaseByApplicationNumber(permit->ApplicationNumber()); });
    if (caseKey == -1) return TOutcome::NoCaseForFollowUp;
    // Lets PermitKey() name the found case to the caller.
    permit->SetPermitKey(caseKey);
    RunStep(ApplicationNumber(), "OLO-berichten opslaan",
            [&] { TOloBericht::InsertMessages(storedMessages, caseKey); });
    return TOutcome::Processed;
}

void TAanvraagbericht::Impl::InsertInTreatmentBy(int permitKey) {
    Dm().ExecuteSql(
        "insert into TBINBEHANDELINGBIJ (DNKEYOMGVERGUNNINGEN, DLACTIEF, DVCODEMEDEWERKER)"
        " values (:permit, :active, :employee)",
        {{"permit", Key(permitKey)}, {"active", std::string("T")}, {"employee", references.caseHandlerCode}});
}

// The applicant, then the representatives: one statement for all links.
void TAanvraagbericht::Impl::InsertContactLinks(int permitKey) {
    std::vector<std::vector<TDbValue>> rows;
    // A key of -1 stands for a contact the message did not have, and gets no link. The contacts'
    // keys are first needed here; TContact may have held them back until now.
    const auto link = [&](int contactKey, const std::string& addressKind) {
        if (contactKey != -1) rows.push_back({Key(contactKey), Key(permitKey), addressKind});
    };
    link(applicants->ApplicantKey(), references.applicantAddressKind);
    link(applicants->RepresentativePersonKey(), references.representativeAddressKind);
    link(applicants->RepresentativeCompanyKey(), references.representativeAddressKind);
    if (rows.empty()) return;
    Dm().InsertRows("TBOMGVERGCONTACTENNN",
                    {"DNKEYCONTACTADRESSEN", "DNKEYOMGVERGUNNINGEN", "DVCODEADRESSOORT"}, rows);
}

void TAanvraagbericht::Impl::StoreAdviceRequests(int permitKey) {
    struct TRow {
        std::string institution;
        int count;
        std::string unit;
    };
    std::vector<TRow> rows;
    TClientDataSet& dataset = Dm().TblTbWorker;
    // Reference data the next steps read, sent with this look-up.
    TCaseProcedures::ReadProcedureListAhead(Dm(), permit->PermitKindKey());
    Dm().ReadAhead(kFreeFieldMeanings, FreeFieldMeaningParams(), "open " + dataset.Name(), true);
    if (const auto hyperlink =
            TDefaultHyperlink::TemplateQuery(TApplicationContext::Instance().ModuleType(), 0))
        Dm().ReadAhead(hyperlink->sql, hyperlink->params, "open " + dataset.Name(), true);
    // Finds the institutions to ask: rows for this permit kind whose consent kind is among those
    // stored for this very permit, which is why the parts have to be written first.
    if (OpenLookup(dataset,
                   "select * from VwKopToestAdv where DnKeySoortOmg = :kind and DnKeySrtToest in"
                   " (select dnkeysrttoestemming from tbtoestemmingen where dnkeyomgvergunningen = :permit)"
                   " and DvBehandelFase = :phase",
                   {{"kind", Key(permit->PermitKindKey())},
                    {"permit", Key(permitKey)},
                    {"phase", std::string("A")}})) {
        for (dataset.First(); !dataset.Eof(); dataset.Next()) {
            rows.push_back({dataset.FieldByName("DvCodeAdviesInst").AsString(),
                            dataset.FieldByName("DnBehRappel").AsInteger(),
                            dataset.FieldByName("DvBehEenheid").AsString()});
        }
    }
    dataset.Close();

    // One request per institution; of several rows the longest rappel period wins.
    std::vector<std::unique_ptr<TAdvies>> requests;
    for (const TRow& row : rows) {
        TAdvies* existing = nullptr;
        for (const auto& request : requests) {
            if (SameText(request->InstitutionCode(), row.institution)) existing = request.get();
        }
        // With 2 W (14 days) held, a row of 10 A (also 14 days) changes nothing, while one of 3 W
        // (21 days) takes its place.
        if (existing != nullptr) {
            existing->MergeRappel(row.count, row.unit);
            continue;
        }
        auto request = std::make_unique<TAdvies>();
        request->Init(Dm());
        request->AssignAdvice(row.count, row.unit, permit->ApplicationDate(), row.institution);
        requests.push_back(std::move(request));
    }
    // Together when none is refused; one by one otherwise, so that only the refused one is left out.
    if (requests.size() > 1 && TAdvies::InsertAll(Dm(), requests, permitKey)) return;
    // Also the path for a single request. A failed InsertAll has stored nothing, so this loop
    // cannot store a request twice.
    for (const auto& request : requests) {
        try {
            request->InsertAdvice(permitKey);
        } catch (const platform::EDatabaseError& e) {
            // With the connection or server gone the remaining requests would fail too, so the
            // whole attempt ends; only a refused statement may be passed over.
            if (e.IsDatabaseFailure()) throw;
            LogWrite(1, kLogSource,
                     "Adviesaanvraag aan '" + request->InstitutionCode() + "' voor aanvraag '" +
                         ApplicationNumber() + "' niet opgeslagen: " + Utf8Left(e.what(), 500));
        } catch (const std::exception& e) {
            // A refused advice request leaves the case without it; the rest goes on.
            LogWrite(1, kLogSource,
                     "Adviesaanvraag aan '" + LoggedValue(request->InstitutionCode()) + "' voor aanvraag '" +
                         LoggedValue(ApplicationNumber()) + "' niet opgeslagen: " + Utf8Left(e.what(), 500));
        }
    }
}

void TAanvraagbericht::Impl::CreateProcedureSteps(int permitKey) {
    TCaseProcedures procedures;
    procedures.AttachDataModule(Dm());
    // StoreAdviceRequests sent for the procedure list ahead with this same permit kind key; keep
    // the two equal.
    procedures.CreateCaseProcedures(permitKey, permit->PermitKindKey(), permit->FatalPeriod(),
                                    permit->ApplicationDate());
}

void TAanvraagbericht::Impl::InsertFreeFields(int permitKey) {
    struct TMeaning {
        std::string description;
        long long order;
        std::string kind;
    };
    // The definitions are collected first, so that the shared worker dataset is closed again and
    // all rows go out in one statement. A module letter without definitions adds no rows.
    std::vector<TMeaning> meanings;
    TClientDataSet& dataset = Dm().TblTbWorker;
    if (OpenLookup(dataset, kFreeFieldMeanings, FreeFieldMeaningParams())) {
        for (dataset.First(); !dataset.Eof(); dataset.Next()) {
            meanings.push_back({Trim(dataset.FieldByName("DVOMSCHRIJVING").AsString()),
                                dataset.FieldByName("DNVOLGORDE").AsInteger(),
                                Trim(dataset.FieldByName("DVSOORT").AsString())});
        }
    }
    dataset.Close();
    std::vector<std::vector<TDbValue>> rows;
    for (const TMeaning& meaning : meanings)
        rows.push_back({Key(permitKey), meaning.description, Key(meaning.order), meaning.kind});
    if (rows.empty()) return;
    Dm().InsertRows("TBVRIJEVELDEN", {"DNKEYOMGVERGUNNINGEN", "DVOMSCHRIJVING", "DNVOLGORDE", "DVSOORT"},
                    rows);
}

}  // namespace fenk
