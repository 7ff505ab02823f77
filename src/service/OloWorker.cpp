#include "service/OloWorker.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "data/ApplicationContext.h"
#include "delivery/Delivery.h"
#include "infrastructure/BoundedText.h"
#include "infrastructure/TextHelpers.h"
#include "infrastructure/XmlHelpers.h"
#include "intake/MessageIdentity.h"
#include "service/ModuleMetrics.h"
#include "service/ModuleVersion.h"

namespace fenk {

namespace {

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return std::string();
    return name;
}

}  // namespace

void TOloWorker::Startup() {
    TWorker::Startup();
    if (Parser) Parser->SetCrLfInAsString(false);
    TApplicationContext::Instance().SetModuleType(kModuleTypeOmgevingsvergunning);
}

std::string TOloWorker::HandleSetOlo(std::string PcsXmlBericht, const std::string& PcsDMScode) {
    // The message is parsed as received: the parser folds line breaks inside
    // texts into white space, so words on two lines stay two words. Its hash
    // is taken first: a large text goes to the parser whole.
    MessageHash = Sha256Hex(PcsXmlBericht);
    MessageText = TMessageText(std::move(PcsXmlBericht));
    if (!Parser) Parser = std::make_unique<TElementTreeParser>();
    Parser->KeepWholeTextOf(IdentityElementNames());
    Parser->ParseTaking(MessageText.TakeForParsing());

    bool passed = false;
    try {
        passed = CheckMessage();
    } catch (...) {
        passed = false;
    }
    if (!passed) return std::to_string(StatusToCode());
    return std::to_string(ProcessMessage(PcsDMScode));
}

int TOloWorker::ProcessMessage(const std::string& PcsDMScode) {
    const bool application =
        FunctionType == kFunctionAanbiedenAanvraag || FunctionType == kFunctionAanvragenVooroverleg;
    const std::string dmsCode = application ? Trim(PcsDMScode) : std::string();
    const auto started = std::chrono::steady_clock::now();
    const std::string sentNumber = FirstTextBelow(MessageItem, "LVO:aanvraagnummer");
    std::optional<TDelivery> delivery;
    const auto number = [&] {
        return delivery && !delivery->ApplicationNumber().empty() ? delivery->ApplicationNumber()
                                                                  : sentNumber;
    };
    const auto caseCode = [&] { return delivery ? delivery->CaseCode() : std::string(); };
    try {
        std::optional<TMessageOutcome> outcome;
        try {
            delivery.emplace(*DataModule,
                             TDeliveryMessage{FunctionType, MessageItem, dmsCode, MessageId, &MessageText},
                             OpenRecord(dmsCode));
            outcome = delivery->Run();
            if (delivery->Duplicate()) TModuleMetrics::Instance().RecordDuplicate();
        } catch (const platform::EDatabaseError& e) {
            // The register's reads come before the message's transaction.
            if (!e.IsDatabaseFailure()) throw;
            outcome = TMessageOutcome::DatabaseFailure({"ontvangstregister lezen", e.what(), false});
        }
        const int code = Answer(*outcome, number());
        LogCorrelation(number(), caseCode(), std::to_string(code), started);
        return code;
    } catch (const std::exception&) {
        LogCorrelation(number(), caseCode(), "SOAP-fout", started);
        throw;
    }
}

int TOloWorker::Answer(const TMessageOutcome& outcome, const std::string& number) {
    if (!outcome.IsDatabaseFailure()) return outcome.Code();
    const TDatabaseFailure& failure = outcome.Failure();
    const std::string text =
        "Databasefout bij '" + failure.step + "'" +
        (number.empty() ? std::string() : " voor aanvraag '" + Utf8Left(number, 100) + "'") + ": " +
        Utf8Left(failure.error, 1000);
    if (!failure.transactionStarted) {
        Log(1, text + "; beantwoord met 200, niets opgeslagen");
        return 200;
    }
    Log(1, text + "; beantwoord met een SOAP-fout");
    throw std::runtime_error(text);
}

// Without an identity, or on a database without the register, the message is
// processed as it always was.
std::optional<TDeliveryRecord> TOloWorker::OpenRecord(const std::string& dmsCode) {
    if (!Identity || !CurrentService || !DataModule) return std::nullopt;
    const TWebService& service = *CurrentService;
    platform::TDatabaseConnection& connection = DataModule->Connection;
    if (!IntakeRegisterAvailable(connection, service.Section + " (" + service.Database + ")"))
        return std::nullopt;
    TDeliveryRow row;
    row.identity = *Identity;
    row.function = FunctionText(FunctionType);
    row.applicationNumber = FirstTextBelow(MessageItem, "LVO:aanvraagnummer");
    row.dmsCode = dmsCode;
    row.received = TDateTime::Now();
    row.host = HostName();
    row.hash = MessageHash;
    TIntakeSettings settings = *IntakeSettingsFor(service.Section);
    settings.waitSeconds = std::max(1, service.PoolWaitSeconds);
    return std::optional<TDeliveryRecord>(std::in_place, connection, settings,
                                          SameText(service.Driver, "PGS"), std::move(row), MessageText);
}

void TOloWorker::LogCorrelation(const std::string& number, const std::string& caseCode,
                                const std::string& result,
                                std::chrono::steady_clock::time_point started) const {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    Log(4, "Bericht " + (Identity ? "'" + LoggedValue(*Identity) + "'" : std::string("zonder identiteit")) +
               ": " + FunctionText(FunctionType) + ", aanvraag '" + LoggedValue(number) + "', zaak '" +
               caseCode + "', resultaat " + result + ", " + std::to_string(ms) + " ms");
}

bool TOloWorker::CheckMessage() {
    Log(4, "TestInvoerberichtnb_olo_setolo");
    if (MessageText.Blank()) {
        Log(4, OutcomeLogLine(TOutcome::EmptyMessage));
        Status = TOutcome::EmptyMessage;
        return false;
    }
    // What the reader got from a broken text is only part of the message: storing it would lose the rest.
    if (!Parser->WellFormed()) {
        Log(1, OutcomeLogLine(TOutcome::NotWellFormed, Parser->ParseProblem()));
        Status = TOutcome::NotWellFormed;
        return false;
    }
    if (!ReadEnvelope()) {
        Status = TOutcome::NoMessageElement;
        return false;
    }
    if (Status) return false;
    // A database session only for a message that passed the envelope checks.
    if (CurrentService && !ConnectDataModule()) return false;
    FunctionType = ReadFunctionType();
    if (FunctionType == kFunctionUnknown) {
        Status = TOutcome::UnknownFunction;
        return false;
    }
    bool recent = false;
    try {
        recent = DataModule && DataModule->IsDatabaseVersionAtLeast(kRequiredDatabaseVersion);
    } catch (const platform::EDatabaseError& e) {
        // No version was read: nothing is known about the database's age.
        if (!e.IsDatabaseFailure()) throw;
        Log(1, "Databasefout bij 'databaseversie lezen': " + Utf8Left(e.what(), 1000) +
                   "; beantwoord met 200, niets opgeslagen");
        Status = TOutcome::DatabaseFailure;
        return false;
    }
    if (!recent) {
        Status = TOutcome::DatabaseTooOld;
        return false;
    }
    return true;
}

bool TOloWorker::ReadEnvelope() {
    const TXMLItem* root = &Parser->Root();
    MessageItem = root;
    const std::string prefix = GetEnvelopePrefix(root);
    MessageId.clear();
    if (const TXMLItem* header = root->ItemOfName(prefix + ":Header"))
        MessageId = GetItemText(header, "wsa:MessageID");
    Identity.reset();
    const TXMLItem* body = root->ItemOfName(prefix + ":Body");
    if (!body || body->SubItemCount() == 0) return false;
    MessageItem = body->SubItems(0);
    Identity = MessageIdentity(*Parser, MessageItem);
    // The same test as on the serialised item ("<LVO:..."), without serialising it.
    return StartsText("LVO:", MessageItem->Name());
}

unsigned char TOloWorker::ReadFunctionType() const {
    const TXMLItem* stuurgegevens = MessageItem ? MessageItem->ItemOfName("LVO:stuurgegevens") : nullptr;
    if (!stuurgegevens) return kFunctionUnknown;
    const std::string functie = GetItemText(stuurgegevens, "StUF:functie");
    Log(4, "Soort bericht = " + LoggedValue(functie));
    unsigned char type = kFunctionUnknown;
    for (const auto& [name, value] : kFunctionNames)
        if (ContainsText(functie, name)) type = value;
    if (type == kFunctionUnknown) Log(1, OutcomeLogLine(TOutcome::UnknownFunction, LoggedValue(functie)));
    return type;
}

int TOloWorker::StatusToCode() const { return ResultCodeOf(Status.value_or(TOutcome::CheckFailed)); }

std::string TOloWorker::GetVersion() const {
    // The module file does not change under a running process.
    static const std::string version = FileVersionText(ModuleFilePath());
    return version;
}

}  // namespace fenk
