#include "delivery/Delivery.h"

#include <stdexcept>
#include <thread>

#include "delivery/DeliveryRegistration.h"
#include "delivery/TextChecks.h"
#include "infrastructure/BoundedText.h"
#include "infrastructure/LogHoldBack.h"
#include "infrastructure/ServiceLog.h"
#include "infrastructure/TextHelpers.h"
#include "intake/MessageIdentity.h"
#include "olo/Aanvraagbericht.h"

namespace fenk {

namespace {

// How long to sleep between two looks at a concurrent delivery's claim.
constexpr auto kClaimPoll = std::chrono::milliseconds(20);

// A statement sent together with others names the step that sent it.
std::string FailedStep(const platform::EDatabaseError& e, const TAanvraagbericht& message) {
    return e.CallerStep().empty() ? std::string(message.Step()) : e.CallerStep();
}

}  // namespace

TDelivery::TDelivery(IDeliveryWorker& worker, TReceivedMessage& message)
    : worker_(&worker), received_(&message) {}

TDelivery::TDelivery(TDataModule& dataModule, TDeliveryMessage message, std::optional<TDeliveryRecord> record)
    : dm_(&dataModule), message_(std::move(message)), record_(std::move(record)) {}

// The route. Parsed, identified and checked, a refused text is registered
// with its reason and answered. A message that passes goes on, on the
// session the checks took: its record in the register, then Process (the
// register's answer, or attempts: reference checks, claim, store, complete,
// commit, folders).
TDeliveryResult TDelivery::Run(std::string text, const std::string& dmsCode) {
    if (!worker_) throw std::logic_error("delivery: the route needs the worker that lends it its session");
    TReceivedMessage& message = *received_;
    message.Parse(std::move(text), worker_->MessageParser());
    if (const auto refusal = CheckText(*worker_, message)) {
        RegisterRefusal(*worker_, message, *refusal, dmsCode);
        return {refusal->outcome, std::nullopt};
    }
    TakeChecked(dmsCode);
    // What the checks read ahead for the route and it did not take is not kept for another message.
    struct TForgetReadAheads {
        TDataModule& dataModule;
        ~TForgetReadAheads() { dataModule.Connection.ForgetReadAheads(); }
    } forget{*dm_};
    try {
        OpenRecord();
        return {std::nullopt, Process()};
    } catch (const platform::EDatabaseError& e) {
        // The register's reads come before the message's transaction.
        if (!e.IsDatabaseFailure()) throw;
        return {std::nullopt, TMessageOutcome::DatabaseFailure({"ontvangstregister lezen", e.what(), false})};
    }
}

void TDelivery::TakeChecked(const std::string& dmsCode) {
    const TReceivedMessage& message = *received_;
    processingSince_ = std::chrono::steady_clock::now();
    sentNumber_ = FirstTextBelow(message.MessageItem, "LVO:aanvraagnummer");
    const bool application = message.FunctionType == kFunctionAanbiedenAanvraag ||
                             message.FunctionType == kFunctionAanvragenVooroverleg;
    message_ = TDeliveryMessage{message.FunctionType, message.MessageItem,
                                application ? Trim(dmsCode) : std::string(), message.MessageId,
                                &message.MessageText};
    dm_ = worker_->Session();  // the one the checks took
    if (!dm_) throw std::logic_error("delivery: the text checks passed without a database session");
}

// Without an identity, or on a database without the register, the message is
// processed as it always was.
void TDelivery::OpenRecord() {
    const TReceivedMessage& message = *received_;
    const TWebService* service = worker_->Service();
    if (!message.Identity || !service) return;
    if (auto opened = OpenDeliveryRecord(*dm_, *service, message, message_.dmsCode, *message.Identity, true))
        record_.emplace(std::move(*opened));
}

TMessageOutcome TDelivery::Process() {
    platform::TDatabaseConnection& connection = dm_->Connection;
    // The three retries and their limits:
    // 1. A concurrent claim that committed first: the register answers in the
    //    next round; one that is still open is waited for until the claim wait
    //    (PoolWaitSeconds, at least 1 s) has passed, then the answer is a fault.
    // 2. The fast path lost its transaction on a statement it tolerates:
    //    processed once more, with savepoints, where nothing asks for a third
    //    attempt; once per round.
    // 3. A table changed under a prepared statement of the fast path's
    //    transaction (the connection reports it, and prepares its statements
    //    anew): processed once more, with savepoints, once per round like 2.
    //    In the run with savepoints a changed table is not chased further:
    //    that attempt fails as it fails. Outside a transaction the connection
    //    prepares such a statement again by itself, at once: those reads are
    //    not the delivery's.
    const auto claimDeadline =
        std::chrono::steady_clock::now() + (record_ ? record_->ClaimWait() : std::chrono::seconds(0));
    bool withSavepoints = false;
    for (;;) {
        if (!withSavepoints && record_) {
            if (auto earlier = record_->AnswerFromRegister()) {
                caseCode_ = record_->Row().caseCode;
                record_->Finish();
                return TMessageOutcome::Result(*earlier);
            }
        }
        connection.SetSavepointsOnEveryGuard(withSavepoints);
        TAttemptResult attempt = AttemptOnce(withSavepoints);
        switch (attempt.retry) {
            case TRetry::None:
                if (attempt.error) {
                    if (record_) {
                        try {
                            std::rethrow_exception(attempt.error);
                        } catch (const std::exception& e) {
                            record_->RecordFailure(std::nullopt, e.what());
                        }
                    }
                    std::rethrow_exception(attempt.error);
                }
                return Finish(*attempt.outcome);
            case TRetry::ClaimedElsewhere:
                // The other delivery committed: the next round answers with its result.
                if (std::chrono::steady_clock::now() >= claimDeadline)
                    return Fail(record_->WaitExceededText());
                std::this_thread::sleep_for(kClaimPoll);
                withSavepoints = false;
                continue;
            case TRetry::ProcessAgain:
            case TRetry::PlanChanged:
                LogWrite(2, kDeliveryLogSource,
                         "Bericht wordt opnieuw verwerkt, nu met savepoints, na: " +
                             Utf8Left(connection.ProcessAgainReason(), 500));
                withSavepoints = true;
                continue;
        }
    }
}

// The fast path runs without savepoints. On PostgreSQL a statement that fails
// there (one the processing tolerates, or a plan gone stale) loses the whole
// transaction; the message is then processed once more from the start with a
// savepoint around every tolerated statement, so what is stored and answered
// is what a run with savepoints throughout gives. The log lines of the first
// attempt are written only when it is the one kept: an abandoned attempt
// would report rows as refused that the second one stores.
TDelivery::TAttemptResult TDelivery::AttemptOnce(bool withSavepoints) {
    TAttemptResult result;
    std::optional<TLogHoldBack> heldBack;
    if (!withSavepoints) heldBack.emplace();
    bool claimed = false;
    try {
        result.outcome = Attempt(record_ ? &*record_ : nullptr);
    } catch (const EDeliveryClaimed&) {
        claimed = true;
    } catch (const std::exception&) {
        result.error = std::current_exception();
    }
    if (const auto again = dm_->Connection.ProcessAgainCause(); again && !withSavepoints) {
        heldBack->Drop();
        result.retry =
            *again == platform::TProcessAgainCause::PlanChanged ? TRetry::PlanChanged : TRetry::ProcessAgain;
        result.outcome.reset();
        result.error = nullptr;
        return result;
    }
    if (claimed) result.retry = TRetry::ClaimedElsewhere;
    return result;
}
TMessageOutcome TDelivery::Attempt(IDeliveryClaim* claim) {
    caseCode_.clear();
    TAanvraagbericht message;
    // The reference checks (501 to 507) read only: a refused message costs no claim.
    if (!message.Initialise(*dm_, message_.functionType, message_.bodyItem, message_.dmsCode,
                            message_.messageId))
        return message.Outcome();
    message.Prepare(*message_.text);
    std::optional<TMessageTransaction> transaction;
    const auto noteNumber = [&] {
        if (!message.ApplicationNumber().empty()) applicationNumber_ = message.ApplicationNumber();
    };
    try {
        message.Begin(transaction);
        // Outside the message's steps: what the claim throws reaches the caller as it was thrown.
        message.SetStep("aflevering claimen");
        if (claim) {
            try {
                claim->Claim(*transaction);
            } catch (const platform::EDatabaseError& e) {
                // The BEGIN went out with the claim and failed: the transaction never began.
                if (!dm_->Connection.TransactionBegun()) message.RaiseBeginFailure(e);
                throw;
            }
        }
        const TOutcome outcome = message.ReadAndStore();
        noteNumber();
        // A check that met a failed connection found nothing about the
        // message, even where the failure was tolerated on the way.
        if (const auto& lost = dm_->Connection.TransactionDatabaseFailure();
            lost && outcome != TOutcome::Processed) {
            return TMessageOutcome::DatabaseFailure(
                {FailedStep(*lost, message), lost->what(), dm_->Connection.TransactionBegun()});
        }
        if (outcome != TOutcome::Processed) {
            transaction->Rollback();
            return TMessageOutcome::Of(outcome);
        }
        message.SetStep("aflevering vastleggen");
        if (claim) claim->Complete(*transaction, message.PermitKey(), message.ApplicationNumber());
        message.Commit(*transaction);
    } catch (const platform::EDatabaseError& e) {
        if (!e.IsDatabaseFailure()) throw;
        noteNumber();
        return TMessageOutcome::DatabaseFailure(
            {FailedStep(e, message), e.what(),
             transaction.has_value() && dm_->Connection.TransactionBegun()});
    }
    caseCode_ = message.CaseCode();
    // Only a committed case gets its folders on disk.
    message.MakeFolders();
    return TMessageOutcome::Of(TOutcome::Processed);
}

TMessageOutcome TDelivery::Finish(const TMessageOutcome& outcome) {
    if (record_) {
        if (outcome.IsDatabaseFailure()) {
            record_->RecordFailure(std::nullopt, outcome.Text());
        } else if (!outcome.Is(0)) {
            record_->RecordFailure(outcome.Code(), "");
        }
        record_->Finish();
    }
    return outcome;
}

TMessageOutcome TDelivery::Fail(const std::string& error) {
    record_->RecordFailure(std::nullopt, error);
    throw std::runtime_error(error);
}

}  // namespace fenk
