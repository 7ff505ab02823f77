/*
 * Builds a delivery's record in the intake register, for a message that goes on to processing and
 * for one refused by its text checks. Both go through OpenDeliveryRecord, which returns nothing on
 * a database without the register, and its callers then carry on without a record.
 * ReadDeliveryAhead asks early for the reference settings and the claim of the same identity, on
 * the same connection.
 */
#include "delivery/DeliveryRegistration.h"

#include <unistd.h>

#include <algorithm>
#include <regex>
#include <utility>

#include "infrastructure/BoundedText.h"
#include "infrastructure/ServiceLog.h"
#include "infrastructure/TextHelpers.h"
#include "intake/IntakeRegister.h"
#include "intake/KeptText.h"
#include "intake/MessageIdentity.h"
#include "olo/OloReferenties.h"

namespace fenk {

namespace {

std::string HostName() {
    char name[256] = {};
    // The last byte stays zero, since a truncated name may come back without a terminator.
    if (gethostname(name, sizeof name - 1) != 0) return std::string();
    return name;
}

// A refused text's wsa:MessageID, found by a plain search of the text's start:
// what a sender calls the message, for the register's reason, never an identity.
std::optional<std::string> MessageIdAsText(std::string_view text) {
    // Any namespace prefix, or none, is accepted. An id of more than 255 characters, or with an
    // element inside it, does not match.
    static const std::regex pattern(R"(<(?:[A-Za-z_][\w.-]*:)?MessageID(?:\s[^>]*)?>([^<]{1,255})</)");
    constexpr std::size_t kSearched = 64 * 1024;
    // The copy bounds the regex work on a large message; a shorter text is taken whole, and an
    // element cut off at 64 KiB is not found.
    const std::string head(text.substr(0, kSearched));
    std::smatch match;
    if (!std::regex_search(head, match, pattern)) return std::nullopt;
    return Trim(match[1].str());
}

}  // namespace

namespace {

// Section A with database B gives "A (B)". Both presence checks must use this same key.
std::string RegisterDatabaseKey(const TWebService& service) {
    return service.Section + " (" + service.Database + ")";
}

}  // namespace

void ReadDeliveryAhead(TDataModule& dataModule, const TWebService* service, const TReceivedMessage& message) {
    if (!dataModule.Connection.ReadsAhead()) return;
    ReadReferenceSettingsAhead(dataModule);
    // This check gets no connection, so it cannot query; a read of an absent table would fail and
    // cost its transaction.
    if (service && message.Identity && IntakeRegisterKnownPresent(RegisterDatabaseKey(*service)))
        TIntakeRegister(dataModule.Connection).ReadClaimAhead(*message.Identity);
}

std::optional<TDeliveryRecord> OpenDeliveryRecord(TDataModule& dataModule, const TWebService& service,
                                                  const TReceivedMessage& message, const std::string& dmsCode,
                                                  const std::string& identity, bool readTree) {
    platform::TDatabaseConnection& connection = dataModule.Connection;
    if (!IntakeRegisterAvailable(connection, RegisterDatabaseKey(service))) return std::nullopt;
    TDeliveryRow row;
    row.identity = identity;
    row.function = FunctionText(message.FunctionType);
    // For a text that is not well-formed the number stays empty, as there is no complete tree to
    // search.
    if (readTree) row.applicationNumber = FirstTextBelow(message.MessageItem, "LVO:aanvraagnummer");
    row.dmsCode = dmsCode;
    row.received = TDateTime::Now();
    row.host = HostName();
    row.hash = message.MessageHash;
    TIntakeSettings settings = *IntakeSettingsFor(service.Section);
    // Changes this delivery's own copy only: a pool wait of 0 becomes 1 second, 30 stays 30.
    settings.waitSeconds = std::max(1, service.PoolWaitSeconds);
    return std::optional<TDeliveryRecord>(std::in_place, connection, settings,
                                          SameText(service.Driver, "PGS"), std::move(row),
                                          message.MessageText);
}

void RegisterRefusal(IDeliveryWorker& worker, const TReceivedMessage& message, const TRefusal& refusal,
                     const std::string& dmsCode) {
    const TWebService* service = worker.Service();
    if (refusal.reason.empty() || !service) return;
    TDataModule* dataModule = worker.Session();
    if (!dataModule) return;
    // Decides below whether the identity and the element tree may be used; otherwise the row goes
    // under kNoIdentity.
    const bool wellFormed =
        refusal.outcome != TOutcome::EmptyMessage && refusal.outcome != TOutcome::NotWellFormed;
    std::string reason = refusal.reason;
    if (refusal.outcome == TOutcome::NotWellFormed) {
        if (const auto id = MessageIdAsText(message.MessageText.Text()))
            reason += "; wsa:MessageID als tekst gelezen: " + Utf8Left(*id, 200);
    }
    try {
        auto record = OpenDeliveryRecord(
            *dataModule, *service, message, Trim(dmsCode),
            wellFormed && message.Identity ? *message.Identity : std::string(kNoIdentity), wellFormed);
        if (!record) return;
        record->RecordFailure(ResultCodeOf(refusal.outcome), reason);
        record->Finish();
    } catch (const platform::EDatabaseError& e) {
        // The answer stays the refusal's: the register is the operator's view, not the message's.
        LogWrite(1, kDeliveryLogSource,
                 "Geweigerd bericht niet in het register gezet: " + MaskErrorValues(Utf8Left(e.what(), 500)));
    }
}

}  // namespace fenk
