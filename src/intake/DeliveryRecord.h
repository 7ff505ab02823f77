#pragma once
// A delivery's rows in the intake register.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "data/DataModule.h"
#include "infrastructure/MessageText.h"
#include "intake/IntakeRegister.h"
#include "intake/IntakeSettings.h"

namespace fenk {

// Another delivery of the identity committed while this one tried to claim it.
class EDeliveryClaimed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether the database has the register; asked once per database and process
// (again after a while when it had none), with one level-1 line when it has not.
bool IntakeRegisterAvailable(platform::TDatabaseConnection& connection, const std::string& databaseKey);
// Whether IntakeRegisterAvailable found the register already, without asking the database.
bool IntakeRegisterKnownPresent(const std::string& databaseKey);

// What one attempt at a message writes to the register inside the message's
// transaction: the claim as its first write, the completed claim as its last.
class IDeliveryClaim {
public:
    virtual ~IDeliveryClaim() = default;
    // Throws EDeliveryClaimed when another delivery of the identity committed first.
    virtual void Claim(TMessageTransaction& transaction) = 0;
    virtual void Complete(TMessageTransaction& transaction, int permitKey,
                          const std::string& applicationNumber) = 0;
};

// One delivery of a message with an identity in the intake register:
// answered from the register when the identity already succeeded, else
// claimed in the message's transaction, and recorded when it fails. The
// delivery that owns it decides when each is done.
class TDeliveryRecord : public IDeliveryClaim {
public:
    // row: identity, function, application number, DMS code, received time,
    // host and hash filled in; message: the message as received, which
    // outlives this object.
    TDeliveryRecord(platform::TDatabaseConnection& connection, TIntakeSettings settings, bool postgres,
                    TDeliveryRow row, const TMessageText& message);

    // The earlier result when the identity was processed before (the
    // duplicate is registered as such); nullopt when it was not.
    std::optional<int> AnswerFromRegister();
    // Waits (on PostgreSQL, bounded by the wait) for a concurrent delivery of
    // the same identity that claimed it first; EDeliveryClaimed once that one commits.
    void Claim(TMessageTransaction& transaction) override;
    void Complete(TMessageTransaction& transaction, int permitKey,
                  const std::string& applicationNumber) override;
    // A failed delivery, outside the message's transaction: result nullopt for a fault.
    void RecordFailure(std::optional<int> result, std::string_view error);
    // After the answer: drops kept texts that expired, when that is due.
    void Finish();

    // How long a concurrent claim is waited for.
    std::chrono::seconds ClaimWait() const { return std::chrono::seconds(settings_.waitSeconds); }
    std::string WaitExceededText() const;
    const TDeliveryRow& Row() const { return row_; }

private:
    std::string KeptText(bool failed) const;
    void InsertOrLog(const TDeliveryRow& row, std::string_view what);
    long long ElapsedMs() const;

    TIntakeRegister register_;
    TIntakeSettings settings_;
    bool postgres_;
    TDeliveryRow row_;
    const TMessageText& message_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace fenk
