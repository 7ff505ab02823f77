#pragma once
// One delivery of a message that passed the text checks, from the register's
// answer to the commit: the reference checks, the claim, reading and storing,
// the completed claim and the commit, each attempt in one transaction that
// this object holds. The three reasons to try again are decided here, side by
// side, each with its limit.
#include <chrono>
#include <optional>
#include <string>

#include "data/DataModule.h"
#include "infrastructure/ElementTree.h"
#include "infrastructure/MessageText.h"
#include "intake/DeliveryRecord.h"
#include "olo/MessageOutcome.h"

namespace fenk {

// What the text checks found out about the message.
struct TDeliveryMessage {
    int functionType = 0;                // as the intake classified it
    const TXMLItem* bodyItem = nullptr;  // the first child of the SOAP Body; outlives the delivery
    std::string dmsCode;                 // trimmed; empty for a follow-up
    std::string messageId;
    const TMessageText* text = nullptr;  // the whole text as received; outlives the delivery
};

class TDelivery {
public:
    // record: the delivery's register rows; nullopt without an identity or without the register.
    TDelivery(TDataModule& dataModule, TDeliveryMessage message, std::optional<TDeliveryRecord> record);

    // Runs the delivery until it is answered: from the register for an
    // identity that succeeded before, else by processing. A failure of the
    // connection or server is the outcome's database failure; every other
    // error escapes, registered as a failed delivery.
    TMessageOutcome Run();
    // One attempt in its own transaction; claim (may be nullptr) is called as
    // the transaction's first and last write. Errors other than a database
    // failure escape (EDeliveryClaimed among them).
    TMessageOutcome Attempt(IDeliveryClaim* claim);

    const std::string& ApplicationNumber() const { return applicationNumber_; }  // as stored, or as sent
    const std::string& CaseCode() const { return caseCode_; }  // the new case's; else the earlier delivery's
    bool Duplicate() const { return record_ && record_->Row().duplicate; }

private:
    enum class TRetry {
        None,              // the attempt is the answer
        ClaimedElsewhere,  // a concurrent delivery of the identity committed first: answer from the register
        ProcessAgain,      // the fast path lost the transaction (a tolerated statement, a stale plan)
    };
    struct TAttemptResult {
        TRetry retry = TRetry::None;
        std::optional<TMessageOutcome> outcome;
        std::exception_ptr error;
    };
    TAttemptResult AttemptOnce(bool withSavepoints);
    TMessageOutcome Finish(const TMessageOutcome& outcome);
    TMessageOutcome Fail(const std::string& error);

    TDataModule& dm_;
    TDeliveryMessage message_;
    std::optional<TDeliveryRecord> record_;
    std::string applicationNumber_;
    std::string caseCode_;
};

}  // namespace fenk
