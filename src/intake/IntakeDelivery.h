#pragma once
// One delivery of a message with an identity, through the intake register:
// answered from the register when the identity already succeeded, else
// claimed in the message's transaction, and recorded when it fails.
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "infrastructure/MessageText.h"
#include "intake/IntakeRegister.h"
#include "intake/IntakeSettings.h"
#include "olo/Aanvraagbericht.h"

namespace fenk {

// Another delivery of the identity committed while this one tried to claim it.
class EDeliveryClaimed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether the database has the register; asked once per database and process
// (again after a while when it had none), with one level-1 line when it has not.
bool IntakeRegisterAvailable(platform::TDatabaseConnection& connection, const std::string& databaseKey);

class TIntakeDelivery {
public:
    // row: identity, function, application number, DMS code, received time,
    // host and hash filled in; message: the message as received, which
    // outlives this object.
    TIntakeDelivery(platform::TDatabaseConnection& connection, TIntakeSettings settings, bool postgres,
                    TDeliveryRow row, const TMessageText& message);
    // The hooks point at this object: it stays where it was made.
    TIntakeDelivery(const TIntakeDelivery&) = delete;
    TIntakeDelivery& operator=(const TIntakeDelivery&) = delete;

    // Runs process (one attempt at the message, in its own transaction, with
    // the hooks given to it) until the identity is answered or processed.
    TMessageOutcome Run(const std::function<TMessageOutcome(const TTransactionHooks*)>& process);

    const TDeliveryRow& Row() const { return row_; }

private:
    std::optional<int> AnswerFromRegister();
    void Claim();
    void Complete(int permitKey, const std::string& applicationNumber);
    void RecordFailure(std::optional<int> result, std::string_view error);
    void Finish();
    std::string KeptText(bool failed) const;
    std::string WaitExceededText() const;

    TIntakeRegister register_;
    TIntakeSettings settings_;
    bool postgres_;
    TDeliveryRow row_;
    const TMessageText& message_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    TTransactionHooks hooks_;
};

}  // namespace fenk
