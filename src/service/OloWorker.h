#pragma once
// The OLO worker: hands each StUF-LVO message to its delivery with what the
// delivery needs of the worker (parser, start-up, session), and turns what the
// delivery came to into the answer; answers the version operation.
#include <chrono>
#include <string>
#include <string_view>

#include "delivery/Delivery.h"
#include "delivery/DeliveryWorker.h"
#include "delivery/ReceivedMessage.h"
#include "olo/MessageOutcome.h"
#include "service/Worker.h"

namespace fenk {

class TOloWorker : public TWorker, private IDeliveryWorker {
public:
    void Startup() override;

    // The whole intake and dispatch; the result is the decimal text of the code.
    // Exceptions of message processing pass to the caller.
    std::string HandleSetOlo(std::string PcsXmlBericht, const std::string& PcsDMScode);
    std::string GetVersion() const;

    // The code of the refusal in Status (999 when there is none).
    int StatusToCode() const;

    // The message of the call as its delivery read it; kept for the answer and the metrics.
    TReceivedMessage Message;

protected:
    // The log source: a fixed text that readers of the log match; it never follows the class name.
    std::string_view ClassName() const override { return kDeliveryLogSource; }

private:
    TElementTreeParser& MessageParser() override;
    std::optional<TOutcome> StartupRefusal() const override { return Status; }
    const TWebService* Service() const override { return CurrentService ? &*CurrentService : nullptr; }
    TDataModule* Session() override { return ConnectDataModule() ? DataModule.get() : nullptr; }

    // The answer to an outcome: its code; for a database failure 200 before
    // the message's transaction began, after that an error (the SOAP fault).
    int Answer(const TMessageOutcome& outcome, const std::string& number);
    void LogCorrelation(const TDelivery& delivery, const std::string& result) const;
};

}  // namespace fenk
