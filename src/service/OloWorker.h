#pragma once
// The OLO worker: checks and classifies one StUF-LVO message and hands it to
// message processing; answers the version operation.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/ElementTree.h"
#include "infrastructure/MessageText.h"
#include "intake/DeliveryRecord.h"
#include "olo/MessageFunction.h"
#include "olo/MessageOutcome.h"
#include "service/Worker.h"

namespace fenk {

// The register's identity of a delivery whose text has none that can be relied on.
inline constexpr const char* kNoIdentity = "(geen)";

// The lowest database version this release works with.
inline constexpr const char* kRequiredDatabaseVersion = "3.0.4";

class TOloWorker : public TWorker {
public:
    void Startup() override;

    // The whole intake and dispatch; the result is the decimal text of the code.
    // Exceptions of message processing pass to the caller.
    // The message is kept as MessageText, taken over without a copy (a large
    // one then passes on to the parser, see TMessageText).
    std::string HandleSetOlo(std::string PcsXmlBericht, const std::string& PcsDMScode);
    std::string GetVersion() const;

    bool CheckMessage();
    bool ReadEnvelope();
    unsigned char ReadFunctionType() const;
    std::string SentFunction() const;  // LVO:stuurgegevens/StUF:functie as sent
    // The code of the refusal the checks left in Status (999 when they ended without one).
    int StatusToCode() const;

    const TXMLItem* MessageItem = nullptr;  // points into Parser's tree
    unsigned char FunctionType = kFunctionUnknown;
    std::string MessageId;
    std::optional<std::string> Identity;  // the intake register's; nullopt when the message has none
    TMessageText MessageText;
    std::string MessageHash;    // SHA-256 of the text as received, in hex
    std::string RefusalReason;  // what the checks refused, and on which input; "" when they did not

protected:
    // The log source: a fixed text that readers of the log match; it never follows the class name.
    std::string_view ClassName() const override { return "TOloWorker"; }

private:
    void Parse(std::string text);  // hash, text and element tree
    // CheckMessage, with an unexpected error of the checks as the refusal CheckFailed.
    bool RunChecks();
    int ProcessMessage(const std::string& PcsDMScode);
    // The answer to an outcome: its code; for a database failure 200 before
    // the message's transaction began, after that an error (the SOAP fault).
    int Answer(const TMessageOutcome& outcome, const std::string& number);
    std::optional<TDeliveryRecord> OpenRecord(const std::string& dmsCode);
    // readTree: the application number is read from the message's tree (false for a broken text).
    std::optional<TDeliveryRecord> OpenRecord(const std::string& dmsCode, const std::string& identity,
                                              bool readTree);
    void RegisterRefusal(const std::string& PcsDMScode);
    void LogCorrelation(const std::string& number, const std::string& caseCode, const std::string& result,
                        std::chrono::steady_clock::time_point started) const;
};

}  // namespace fenk
