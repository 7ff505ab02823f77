#pragma once
// One delivery of a message, top-down along its route: parsed, identified and
// its text checked (a refusal registered and answered), then answered from the
// register for an identity that succeeded before, or processed: the reference
// checks, the claim, reading and storing, the completed claim and the commit,
// each attempt in one transaction that this object holds. The three reasons
// to try again are decided here, side by side, each with its limit.
#include <chrono>
#include <optional>
#include <string>

#include "data/DataModule.h"
#include "delivery/DeliveryWorker.h"
#include "delivery/ReceivedMessage.h"
#include "infrastructure/ElementTree.h"
#include "infrastructure/MessageText.h"
#include "intake/DeliveryRecord.h"
#include "olo/MessageOutcome.h"

namespace fenk {

// What processing needs of a message that passed the text checks.
struct TDeliveryMessage {
    int functionType = 0;                // as the intake classified it
    const TXMLItem* bodyItem = nullptr;  // the first child of the SOAP Body; outlives the delivery
    std::string dmsCode;                 // trimmed; empty for a follow-up
    std::string messageId;
    const TMessageText* text = nullptr;  // the whole text as received; outlives the delivery
};

// What a delivery came to: refused by the text checks, or processed.
struct TDeliveryResult {
    std::optional<TOutcome> refusal;         // nullopt when the message was processed
    std::optional<TMessageOutcome> outcome;  // processing's; nullopt for a refusal
};

class TDelivery {
public:
    // A delivery from the text as received, with what its worker lends it;
    // message is filled in along the route and outlives the delivery.
    TDelivery(IDeliveryWorker& worker, TReceivedMessage& message);
    // A message that passed the text checks, on a data module with a session.
    // record: the delivery's register rows; nullopt without an identity or without the register.
    TDelivery(TDataModule& dataModule, TDeliveryMessage message, std::optional<TDeliveryRecord> record);

    // The whole route. A failure of the connection or server is the
    // outcome's database failure; every other error of processing escapes,
    // registered as a failed delivery.
    TDeliveryResult Run(std::string text, const std::string& dmsCode);
    // Processes until the message is answered: from the register for an
    // identity that succeeded before, else by attempts.
    TMessageOutcome Process();
    // One attempt in its own transaction; claim (may be nullptr) is called as
    // the transaction's first and last write. Errors other than a database
    // failure escape (EDeliveryClaimed among them).
    TMessageOutcome Attempt(IDeliveryClaim* claim);

    // Since when the message, past its text checks, is being processed; nullopt before.
    const std::optional<std::chrono::steady_clock::time_point>& ProcessingSince() const {
        return processingSince_;
    }
    // As stored, else as sent.
    const std::string& ApplicationNumber() const {
        return applicationNumber_.empty() ? sentNumber_ : applicationNumber_;
    }
    const std::string& CaseCode() const { return caseCode_; }  // the new case's; else the earlier delivery's
    bool Duplicate() const { return record_ && record_->Row().duplicate; }

private:
    enum class TRetry {
        None,              // the attempt is the answer
        ClaimedElsewhere,  // a concurrent delivery of the identity committed first: answer from the register
        ProcessAgain,      // the fast path lost the transaction on a statement it tolerates
        PlanChanged,       // the fast path lost the transaction to a table changed under a prepared statement
    };
    struct TAttemptResult {
        TRetry retry = TRetry::None;
        std::optional<TMessageOutcome> outcome;
        std::exception_ptr error;
    };
    // A message past its text checks, handed over to processing.
    void TakeChecked(const std::string& dmsCode);
    void OpenRecord();  // the register's record under the message's identity
    TAttemptResult AttemptOnce(bool withSavepoints);
    TMessageOutcome Finish(const TMessageOutcome& outcome);
    TMessageOutcome Fail(const std::string& error);

    IDeliveryWorker* worker_ = nullptr;     // nullptr for a message handed over checked
    TReceivedMessage* received_ = nullptr;  // the worker's, along the route
    TDataModule* dm_ = nullptr;             // set once the text checks took the session
    TDeliveryMessage message_;
    std::optional<TDeliveryRecord> record_;
    std::optional<std::chrono::steady_clock::time_point> processingSince_;
    std::string sentNumber_;
    std::string applicationNumber_;
    std::string caseCode_;
};

}  // namespace fenk
