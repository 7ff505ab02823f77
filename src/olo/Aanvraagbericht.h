#pragma once
// One StUF-LVO message turned into rows of the permit database.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "data/DataModule.h"
#include "infrastructure/ElementTree.h"
#include "infrastructure/MessageText.h"
#include "olo/MessageFunction.h"
#include "olo/MessageOutcome.h"

namespace fenk {

// Calls into the message's transaction for those who must write with it: right
// after it begins (the first write), and just before it commits.
struct TTransactionHooks {
    std::function<void()> afterBegin;
    std::function<void(int permitKey, const std::string& applicationNumber)> beforeCommit;
};

class TAanvraagbericht {
public:
    TAanvraagbericht();
    ~TAanvraagbericht();

    // functionType 0..7 as the intake classified it; bodyItem is the first
    // child of the SOAP Body and must outlive this object. false when a
    // reference is missing or the database failed: Outcome() says which.
    bool Initialise(TDataModule& dataModule, int functionType, const TXMLItem* bodyItem,
                    const std::string& dmsCode, const std::string& messageId);
    // Each path is one database transaction: committed when it answers 0,
    // rolled back for any other answer and when an error escapes. A failure
    // of the connection or server is the outcome's database failure, never a
    // result code; other database errors escape as errors.
    TMessageOutcome ProcessApplication();                          // function types 0 and 1
    TMessageOutcome ProcessFollowUp(const TMessageText& message);  // function types 3 to 7
    TMessageOutcome Outcome() const;
    void SetTransactionHooks(const TTransactionHooks* hooks);  // not owned; nullptr: none
    std::string ApplicationNumber() const;
    std::string CaseCode() const;  // the new case's code; "" for a follow-up
    // The follow-up's whole message text packed (zlib, Base64), made once for all
    // its records; empty before ProcessFollowUp and for applications.
    const std::string& PackedMessage() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace fenk
