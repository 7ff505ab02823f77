#pragma once
// One StUF-LVO message turned into rows of the permit database.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "data/DataModule.h"
#include "infrastructure/ElementTree.h"
#include "infrastructure/MessageText.h"
#include "olo/MessageFunction.h"
#include "olo/MessageOutcome.h"

namespace fenk {

class TAanvraagbericht {
public:
    TAanvraagbericht();
    ~TAanvraagbericht();

    // functionType 0..7 as the intake classified it; bodyItem is the first
    // child of the SOAP Body and must outlive this object. false when a
    // reference is missing or the database failed: Outcome() says which.
    bool Initialise(TDataModule& dataModule, int functionType, const TXMLItem* bodyItem,
                    const std::string& dmsCode, const std::string& messageId);
    // The outcome of Initialise: a missing reference or a database failure.
    TMessageOutcome Outcome() const;

    // The message's part of one attempt, in the order the delivery runs
    // them; each names its step and the application in an error that leaves
    // it, and Step() is the step running (for a database failure).
    // message: the whole text, kept with a follow-up's records.
    void Prepare(const TMessageText& message);
    void Begin(std::optional<TMessageTransaction>& transaction);
    // A BEGIN sent with later statements failed (e): raised as Begin raises its own failure.
    [[noreturn]] void RaiseBeginFailure(const platform::EDatabaseError& e);
    // Reads, then stores in the open transaction: Processed when every row
    // is written (the caller commits), else what refused the message (the
    // caller rolls back).
    TOutcome ReadAndStore();
    void Commit(TMessageTransaction& transaction);
    void MakeFolders();  // an application's case folders; only after the commit
    void SetStep(const char* step);
    const char* Step() const;

    bool IsApplication() const;  // function types 0 and 1; else a follow-up (3 to 7)
    int PermitKey() const;       // the new case's, or the follow-up's case; -1 before
    std::string ApplicationNumber() const;
    std::string CaseCode() const;  // the new case's code; "" for a follow-up
    // The follow-up's whole message text packed (zlib, Base64), made once for all
    // its records; empty before Prepare and for applications.
    const std::string& PackedMessage() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace fenk
