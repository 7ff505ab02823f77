#include "delivery/TextChecks.h"

#include <exception>

#include "database/DatabaseConnection.h"
#include "delivery/DeliveryRegistration.h"
#include "infrastructure/BoundedText.h"
#include "infrastructure/ServiceLog.h"
#include "infrastructure/TextHelpers.h"

namespace fenk {

namespace {

void Log(int level, const std::string& text) { LogWrite(level, kDeliveryLogSource, text); }

// The reads ahead of a message's first steps, forgotten unless its checks passed.
class TReadAheadsOfChecks {
public:
    explicit TReadAheadsOfChecks(TDataModule* dataModule) : dataModule_(dataModule) {}
    ~TReadAheadsOfChecks() {
        if (dataModule_ && !kept_) dataModule_->Connection.ForgetReadAheads();
    }
    TReadAheadsOfChecks(const TReadAheadsOfChecks&) = delete;
    TReadAheadsOfChecks& operator=(const TReadAheadsOfChecks&) = delete;
    void Keep() { kept_ = true; }

private:
    TDataModule* dataModule_;
    bool kept_ = false;
};

std::optional<TRefusal> Checked(IDeliveryWorker& worker, TReceivedMessage& message) {
    Log(4, "TestInvoerberichtnb_olo_setolo");
    if (message.MessageText.Blank()) {
        TRefusal refusal{TOutcome::EmptyMessage, OutcomeLogLine(TOutcome::EmptyMessage)};
        Log(4, refusal.reason);
        return refusal;
    }
    // What the reader got from a broken text is only part of the message: storing it would lose the rest.
    const TElementTreeParser& parser = worker.MessageParser();
    if (!parser.WellFormed()) {
        TRefusal refusal{TOutcome::NotWellFormed,
                         OutcomeLogLine(TOutcome::NotWellFormed, parser.ParseProblem())};
        Log(1, refusal.reason);
        return refusal;
    }
    if (!message.ReadEnvelope(parser))
        return TRefusal{TOutcome::NoMessageElement, "Geen SOAP Body of LVO-element"};
    if (const auto startup = worker.StartupRefusal()) return TRefusal{*startup, ""};
    // A database session only for a message that passed the envelope checks.
    TDataModule* dataModule = nullptr;
    if (worker.Service()) {
        dataModule = worker.Session();
        if (!dataModule) return TRefusal{worker.StartupRefusal().value_or(TOutcome::DatabaseUnavailable), ""};
    }
    message.FunctionType = message.ReadFunctionType();
    if (message.FunctionType == kFunctionUnknown) {
        return TRefusal{TOutcome::UnknownFunction,
                        OutcomeLogLine(TOutcome::UnknownFunction, LoggedValue(message.SentFunction()))};
    }
    // The reads of the first steps go behind the version check; a message
    // refused here leaves none of them for a later one.
    TReadAheadsOfChecks readAheads(dataModule);
    if (dataModule) ReadDeliveryAhead(*dataModule, worker.Service(), message);
    bool recent = false;
    try {
        recent = dataModule && dataModule->IsDatabaseVersionAtLeast(kRequiredDatabaseVersion);
    } catch (const platform::EDatabaseError& e) {
        // No version was read: nothing is known about the database's age.
        if (!e.IsDatabaseFailure()) throw;
        Log(1, "Databasefout bij 'databaseversie lezen': " + Utf8Left(e.what(), 1000) +
                   "; beantwoord met 200, niets opgeslagen");
        return TRefusal{TOutcome::DatabaseFailure, ""};
    }
    if (!recent) {
        return TRefusal{TOutcome::DatabaseTooOld,
                        std::string("Database ouder dan versie ") + kRequiredDatabaseVersion};
    }
    readAheads.Keep();
    return std::nullopt;
}

}  // namespace

std::optional<TRefusal> CheckText(IDeliveryWorker& worker, TReceivedMessage& message) {
    try {
        return Checked(worker, message);
    } catch (const std::exception& e) {
        // The checks read the tree and the database: an error there refuses the message with 999.
        TRefusal refusal{TOutcome::CheckFailed, "Controle mislukt: " + Utf8Left(e.what(), 1000)};
        Log(1, refusal.reason);
        return refusal;
    }
}

}  // namespace fenk
