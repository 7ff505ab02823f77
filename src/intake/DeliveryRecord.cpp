/*
 * Records one delivery of a message in the register and uses that register to recognise repeats. A
 * TDeliveryRecord carries the delivery's row: AnswerFromRegister looks for an earlier claim, Claim
 * inserts the row and Complete fills in its success, both within the message's transaction, while
 * RecordFailure writes a row of its own. Claim must come before Complete, which completes the
 * claimed row. Apart from that, a cache shared by the whole process remembers per database whether
 * the table exists.
 */
#include "intake/DeliveryRecord.h"

#include <map>
#include <mutex>

#include "infrastructure/BoundedText.h"
#include "infrastructure/ServiceLog.h"
#include "infrastructure/TextHelpers.h"
#include "intake/KeptText.h"
#include "intake/Retention.h"

namespace fenk {

namespace {

constexpr const char* kSource = "TIntakeRegister";
constexpr auto kRecheckAbsentTable = std::chrono::minutes(5);
constexpr std::size_t kErrorLength = 2000;

std::string Shown(const std::string& identity) { return "'" + LoggedValue(identity) + "'"; }

}  // namespace

namespace {

// What was found of the register, per database; shared by the processes' deliveries.
struct TRegisterPresence {
    struct TKnown {
        bool present = false;
        std::chrono::steady_clock::time_point checked;
    };
    std::mutex lock;
    std::map<std::string, TKnown> known;
    bool absenceLogged = false;
};

TRegisterPresence& RegisterPresence() {
    static TRegisterPresence presence;
    return presence;
}

}  // namespace

bool IntakeRegisterAvailable(platform::TDatabaseConnection& connection, const std::string& databaseKey) {
    TRegisterPresence& presence = RegisterPresence();
    const auto now = std::chrono::steady_clock::now();
    {
        // A known presence is returned whatever its age, an absence for five minutes, so a table
        // created later is found without a restart. The lock is released before the query, so a
        // slow database does not hold up deliveries for others; two threads may then both run the
        // query.
        std::lock_guard guard(presence.lock);
        auto found = presence.known.find(databaseKey);
        if (found != presence.known.end() &&
            (found->second.present || now - found->second.checked < kRecheckAbsentTable))
            return found->second.present;
    }
    const bool present = TIntakeRegister(connection).TableExists();
    std::lock_guard guard(presence.lock);
    presence.known[databaseKey] = {present, now};
    // One flag serves the whole process, so the periodic recheck does not repeat the message.
    if (!present && !presence.absenceLogged) {
        presence.absenceLogged = true;
        LogWrite(1, kSource,
                 "Tabel TBOLOONTVANGST ontbreekt in de database van " + databaseKey +
                     ": dubbele afleveringen worden niet herkend en mislukte berichten niet bewaard");
    }
    return present;
}

// Reads the cache and does not query: false can also mean that nobody has looked yet.
bool IntakeRegisterKnownPresent(const std::string& databaseKey) {
    TRegisterPresence& presence = RegisterPresence();
    std::lock_guard guard(presence.lock);
    const auto found = presence.known.find(databaseKey);
    return found != presence.known.end() && found->second.present;
}

TDeliveryRecord::TDeliveryRecord(platform::TDatabaseConnection& connection, TIntakeSettings settings,
                                 bool postgres, TDeliveryRow row, const TMessageText& message)
    : register_(connection),
      settings_(settings),
      postgres_(postgres),
      row_(std::move(row)),
      message_(message) {}

// Returns the earlier result when the identity has been claimed, and nothing when there is no
// claim to answer from.
std::optional<int> TDeliveryRecord::AnswerFromRegister() {
    const auto claim = register_.FindClaim(row_.identity);
    if (!claim) return std::nullopt;
    TDeliveryRow duplicate = row_;
    duplicate.duplicate = true;
    // A claim without a hash cannot be compared and is not called a conflict.
    duplicate.conflict = !claim->hash.empty() && claim->hash != row_.hash;
    duplicate.result = claim->result;
    duplicate.permitKey = claim->permitKey;
    duplicate.caseCode = claim->caseCode;
    duplicate.finished = TDateTime::Now();
    duplicate.durationMs = ElapsedMs();
    if (duplicate.conflict) {
        duplicate.packedText = KeptText(true);
        LogWrite(1, kSource,
                 "Bericht " + Shown(row_.identity) + " kwam opnieuw met een andere inhoud (hash " +
                     row_.hash + ", eerder " + claim->hash +
                     "): beantwoord als dubbel, niet verwerkt, inhoud bewaard");
    }
    LogWrite(2, kSource,
             "Bericht " + Shown(row_.identity) + " is al verwerkt (resultaat " +
                 std::to_string(claim->result) + ", zaak " + claim->caseCode +
                 "): dubbele aflevering beantwoord zonder verwerking");
    // A failed insert is logged and the earlier result still goes back, so the answer does not
    // depend on this row.
    InsertOrLog(duplicate, "Dubbele aflevering van ");
    row_ = duplicate;
    return claim->result;
}

void TDeliveryRecord::Claim(TMessageTransaction&) {
    // A text kept with every delivery is packed now: the completion, which
    // needs it, runs under the case-code lock, held by one message at a time.
    if (settings_.keep == TKeepTexts::All) message_.Packed();
    try {
        // An insert of an identity that another open transaction has claimed waits until that one
        // ends, and on PostgreSQL waitSeconds bounds the wait. If the other commits, a constraint
        // error follows, reported as EDeliveryClaimed; if it takes too long, the error text holds
        // "lock timeout" and WaitExceededText explains it.
        if (postgres_) {
            register_.SetLockTimeout(settings_.waitSeconds);
        }
        register_.InsertClaim(row_);
        if (postgres_) register_.ResetLockTimeout();
    } catch (const platform::EDatabaseError& e) {
        if (e.kind() == platform::EDatabaseError::Kind::Constraint)
            throw EDeliveryClaimed("Bericht " + Shown(row_.identity) + " is al geclaimd");
        if (postgres_ && ContainsText(e.what(), "lock timeout")) throw std::runtime_error(WaitExceededText());
        throw;
    }
}

void TDeliveryRecord::Complete(TMessageTransaction&, int permitKey, const std::string& applicationNumber) {
    row_.result = 0;
    row_.finished = TDateTime::Now();
    row_.durationMs = ElapsedMs();
    // Only usable values replace what the row already holds; a key of 0 or an empty number leaves
    // it alone.
    if (permitKey > 0) row_.permitKey = permitKey;
    if (!applicationNumber.empty()) row_.applicationNumber = applicationNumber;
    row_.packedText = KeptText(false);
    register_.CompleteClaim(row_);
}

// An empty result stands for a call that ended in a SOAP fault. The values go into a copy, which
// becomes row_ after the attempt to write it, whether or not that succeeded.
void TDeliveryRecord::RecordFailure(std::optional<int> result, std::string_view error) {
    TDeliveryRow failure = row_;
    failure.result = result;
    failure.finished = TDateTime::Now();
    failure.durationMs = ElapsedMs();
    failure.error = Utf8Left(MaskErrorValues(error), kErrorLength);
    failure.packedText = KeptText(true);
    InsertOrLog(failure, "Mislukte aflevering van ");
    row_ = failure;
}

// A row outside the message's transaction: when it cannot be written the
// answer stays what it is, and the log says which delivery is missing.
void TDeliveryRecord::InsertOrLog(const TDeliveryRow& row, std::string_view what) {
    try {
        register_.InsertRow(row);
    } catch (const std::exception& e) {
        LogWrite(1, kSource,
                 std::string(what) + Shown(row_.identity) +
                     " niet in het register gezet: " + MaskErrorValues(Utf8Left(e.what(), 500)));
    }
}

// The steady clock is used so that a change of the system time cannot distort the duration.
long long TDeliveryRecord::ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_)
        .count();
}

void TDeliveryRecord::Finish() { DropExpiredTextsWhenDue(register_, settings_.keepDays); }

// All keeps the text of successes too, Failed only that of failures; otherwise the empty string
// means not kept. AnswerFromRegister passes true for a conflict, which so counts as a failure
// here.
std::string TDeliveryRecord::KeptText(bool failed) const {
    const bool keep = settings_.keep == TKeepTexts::All || (failed && settings_.keep == TKeepTexts::Failed);
    return keep ? message_.Packed() : std::string();
}

std::string TDeliveryRecord::WaitExceededText() const {
    return "Bericht " + Shown(row_.identity) +
           ": een gelijktijdige aflevering van hetzelfde bericht was na " +
           std::to_string(settings_.waitSeconds) + " seconden (PoolWaitSeconds) nog niet klaar";
}

}  // namespace fenk
