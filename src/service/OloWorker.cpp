#include "service/OloWorker.h"

#include <unistd.h>

#include <algorithm>
#include <regex>
#include <utility>

#include "data/ApplicationContext.h"
#include "delivery/Delivery.h"
#include "infrastructure/BoundedText.h"
#include "infrastructure/TextHelpers.h"
#include "infrastructure/XmlHelpers.h"
#include "intake/KeptText.h"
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

// The route of a delivery: the text parsed, the checks of the text, then the
// delivery itself (TDelivery: register, claim, store, complete, commit). A
// refusal of the checks is registered with its reason and answered.
std::string TOloWorker::HandleSetOlo(std::string PcsXmlBericht, const std::string& PcsDMScode) {
    Parse(std::move(PcsXmlBericht));
    if (!RunChecks()) {
        RegisterRefusal(PcsDMScode);
        return std::to_string(StatusToCode());
    }
    return std::to_string(ProcessMessage(PcsDMScode));
}

void TOloWorker::Parse(std::string text) {
    // The message is parsed as received: the parser folds line breaks inside
    // texts into white space, so words on two lines stay two words. Its hash
    // is taken first: a large text goes to the parser whole.
    MessageHash = Sha256Hex(text);
    MessageText = TMessageText(std::move(text));
    if (!Parser) Parser = std::make_unique<TElementTreeParser>();
    Parser->KeepWholeTextOf(IdentityElementNames());
    Parser->ParseTaking(MessageText.TakeForParsing());
}

bool TOloWorker::RunChecks() {
    RefusalReason.clear();
    try {
        return CheckMessage();
    } catch (const std::exception& e) {
        // The checks read the tree and the database: an error there refuses the message with 999.
        Status = TOutcome::CheckFailed;
        RefusalReason = "Controle mislukt: " + Utf8Left(e.what(), 1000);
        Log(1, RefusalReason);
        return false;
    }
}

namespace {

// A refused text's wsa:MessageID, found by a plain search of the text's start:
// what a sender calls the message, for the register's reason, never an identity.
std::optional<std::string> MessageIdAsText(std::string_view text) {
    static const std::regex pattern(R"(<(?:[A-Za-z_][\w.-]*:)?MessageID(?:\s[^>]*)?>([^<]{1,255})</)");
    constexpr std::size_t kSearched = 64 * 1024;
    const std::string head(text.substr(0, kSearched));
    std::smatch match;
    if (!std::regex_search(head, match, pattern)) return std::nullopt;
    return Trim(match[1].str());
}

}  // namespace

// A delivery refused before processing gets its row in the register too, with
// the reason, when the database and its register can be reached; a text that
// is no well-formed document has no identity to register it under.
void TOloWorker::RegisterRefusal(const std::string& PcsDMScode) {
    if (!Status || RefusalReason.empty() || !CurrentService) return;
    const TOutcome refused = *Status;
    const bool connected = ConnectDataModule();
    Status = refused;  // a register out of reach changes nothing of the answer
    if (!connected) return;
    const bool wellFormed = refused != TOutcome::EmptyMessage && refused != TOutcome::NotWellFormed;
    std::string reason = RefusalReason;
    if (refused == TOutcome::NotWellFormed) {
        if (const auto id = MessageIdAsText(MessageText.Text()))
            reason += "; wsa:MessageID als tekst gelezen: " + Utf8Left(*id, 200);
    }
    try {
        auto record = OpenRecord(Trim(PcsDMScode),
                                 wellFormed && Identity ? *Identity : std::string(kNoIdentity), wellFormed);
        if (!record) return;
        record->RecordFailure(StatusToCode(), reason);
        record->Finish();
    } catch (const platform::EDatabaseError& e) {
        // The answer stays the refusal's: the register is the operator's view, not the message's.
        Log(1, "Geweigerd bericht niet in het register gezet: " + MaskErrorValues(Utf8Left(e.what(), 500)));
    }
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
    if (!Identity) return std::nullopt;
    return OpenRecord(dmsCode, *Identity, true);
}

std::optional<TDeliveryRecord> TOloWorker::OpenRecord(const std::string& dmsCode, const std::string& identity,
                                                      bool readTree) {
    if (!CurrentService || !DataModule) return std::nullopt;
    const TWebService& service = *CurrentService;
    platform::TDatabaseConnection& connection = DataModule->Connection;
    if (!IntakeRegisterAvailable(connection, service.Section + " (" + service.Database + ")"))
        return std::nullopt;
    TDeliveryRow row;
    row.identity = identity;
    row.function = FunctionText(FunctionType);
    if (readTree) row.applicationNumber = FirstTextBelow(MessageItem, "LVO:aanvraagnummer");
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
        RefusalReason = OutcomeLogLine(TOutcome::EmptyMessage);
        Log(4, RefusalReason);
        Status = TOutcome::EmptyMessage;
        return false;
    }
    // What the reader got from a broken text is only part of the message: storing it would lose the rest.
    if (!Parser->WellFormed()) {
        RefusalReason = OutcomeLogLine(TOutcome::NotWellFormed, Parser->ParseProblem());
        Log(1, RefusalReason);
        Status = TOutcome::NotWellFormed;
        return false;
    }
    if (!ReadEnvelope()) {
        RefusalReason = "Geen SOAP Body of LVO-element";
        Status = TOutcome::NoMessageElement;
        return false;
    }
    if (Status) return false;
    // A database session only for a message that passed the envelope checks.
    if (CurrentService && !ConnectDataModule()) return false;
    FunctionType = ReadFunctionType();
    if (FunctionType == kFunctionUnknown) {
        RefusalReason = OutcomeLogLine(TOutcome::UnknownFunction, LoggedValue(SentFunction()));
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
        RefusalReason = std::string("Database ouder dan versie ") + kRequiredDatabaseVersion;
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

std::string TOloWorker::SentFunction() const {
    const TXMLItem* stuurgegevens = MessageItem ? MessageItem->ItemOfName("LVO:stuurgegevens") : nullptr;
    return stuurgegevens ? GetItemText(stuurgegevens, "StUF:functie") : std::string();
}

unsigned char TOloWorker::ReadFunctionType() const {
    const TXMLItem* stuurgegevens = MessageItem ? MessageItem->ItemOfName("LVO:stuurgegevens") : nullptr;
    if (!stuurgegevens) return kFunctionUnknown;
    const std::string functie = SentFunction();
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
