#include "service/OloWorker.h"

#include <stdexcept>
#include <utility>

#include "data/ApplicationContext.h"
#include "infrastructure/BoundedText.h"
#include "infrastructure/TextHelpers.h"
#include "service/ModuleMetrics.h"
#include "service/ModuleVersion.h"

namespace fenk {

void TOloWorker::Startup() {
    TWorker::Startup();
    if (Parser) Parser->SetCrLfInAsString(false);
    TApplicationContext::Instance().SetModuleType(kModuleTypeOmgevingsvergunning);
}

// The delivery runs the route (src/delivery/Delivery.cpp); the worker answers
// what it came to: a refusal of the text checks with its code, a processed
// message with its code or, for a database failure once the message's
// transaction began, a SOAP fault; a processed message gets its correlation line.
std::string TOloWorker::HandleSetOlo(std::string PcsXmlBericht, const std::string& PcsDMScode) {
    TDelivery delivery(*this, Message);
    try {
        const TDeliveryResult result = delivery.Run(std::move(PcsXmlBericht), PcsDMScode);
        if (result.refusal) {
            Status = *result.refusal;
            return std::to_string(StatusToCode());
        }
        if (delivery.Duplicate()) TModuleMetrics::Instance().RecordDuplicate();
        const int code = Answer(*result.outcome, delivery.ApplicationNumber());
        LogCorrelation(delivery, std::to_string(code));
        return std::to_string(code);
    } catch (const std::exception&) {
        if (delivery.ProcessingSince()) LogCorrelation(delivery, "SOAP-fout");
        throw;
    }
}

TElementTreeParser& TOloWorker::MessageParser() {
    if (!Parser) Parser = std::make_unique<TElementTreeParser>();
    return *Parser;
}

int TOloWorker::Answer(const TMessageOutcome& outcome, const std::string& number) {
    if (!outcome.IsDatabaseFailure()) return outcome.Code();
    const TDatabaseFailure& failure = outcome.Failure();
    const std::string text =
        "Databasefout bij '" + failure.step + "'" +
        (number.empty() ? std::string() : " voor aanvraag '" + Utf8Left(number, 100) + "'") + ": " +
        Utf8Left(failure.error, 1000);
    if (!failure.transactionStarted) {
        Log(1, text + "; beantwoord met 200, niets opgeslagen");
        return 200;
    }
    Log(1, text + "; beantwoord met een SOAP-fout");
    throw std::runtime_error(text);
}

void TOloWorker::LogCorrelation(const TDelivery& delivery, const std::string& result) const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                          *delivery.ProcessingSince())
                        .count();
    Log(4, "Bericht " +
               (Message.Identity ? "'" + LoggedValue(*Message.Identity) + "'"
                                 : std::string("zonder identiteit")) +
               ": " + FunctionText(Message.FunctionType) + ", aanvraag '" +
               LoggedValue(delivery.ApplicationNumber()) + "', zaak '" + delivery.CaseCode() +
               "', resultaat " + result + ", " + std::to_string(ms) + " ms");
}

int TOloWorker::StatusToCode() const { return ResultCodeOf(Status.value_or(TOutcome::CheckFailed)); }

std::string TOloWorker::GetVersion() const {
    // The module file does not change under a running process.
    static const std::string version = FileVersionText(ModuleFilePath());
    return version;
}

}  // namespace fenk
