#pragma once
// A delivered text as the route reads it: parsed (its hash, the text and the
// element tree) and identified (the envelope's wsa:MessageID, the message
// element, the intake register's identity and the StUF function).
#include <optional>
#include <string>

#include "infrastructure/ElementTree.h"
#include "infrastructure/MessageText.h"
#include "olo/MessageFunction.h"

namespace fenk {

class TReceivedMessage {
public:
    // The message is parsed as received: the parser folds line breaks inside
    // texts into white space, so words on two lines stay two words. The
    // text is taken over without a copy (a large one passes on to the parser,
    // see TMessageText).
    void Parse(std::string text, TElementTreeParser& parser);
    // Reads the envelope of what the parser holds: false without a SOAP Body
    // whose first element is an LVO element.
    bool ReadEnvelope(const TElementTreeParser& parser);
    // The function type of LVO:stuurgegevens/StUF:functie; kFunctionUnknown without one.
    unsigned char ReadFunctionType() const;
    std::string SentFunction() const;  // LVO:stuurgegevens/StUF:functie as sent

    const TXMLItem* MessageItem = nullptr;  // points into the parser's tree
    unsigned char FunctionType = kFunctionUnknown;
    std::string MessageId;
    std::optional<std::string> Identity;  // the intake register's; nullopt when the message has none
    TMessageText MessageText;
    std::string MessageHash;  // SHA-256 of the text as received, in hex
};

}  // namespace fenk
