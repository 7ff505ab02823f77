/*
 * Turns a delivered text into what the checks and the register work with: its hash, the kept text,
 * the message element, an identity and a function type. Parse comes first, then ReadEnvelope,
 * which walks the parser's tree and sets MessageItem; the two function readers start from that
 * pointer. They read the tree and not the text, so the parser has to keep that tree for as long as
 * they are used.
 */
#include "delivery/ReceivedMessage.h"

#include <utility>

#include "delivery/DeliveryWorker.h"
#include "infrastructure/BoundedText.h"
#include "infrastructure/ServiceLog.h"
#include "infrastructure/TextHelpers.h"
#include "infrastructure/XmlHelpers.h"
#include "intake/MessageIdentity.h"
#include "olo/Outcome.h"

namespace fenk {

void TReceivedMessage::Parse(std::string text, TElementTreeParser& parser) {
    // The hash is taken first: a large text goes to the parser whole.
    MessageHash = Sha256Hex(text);
    MessageText = TMessageText(std::move(text));
    parser.KeepWholeTextOf(IdentityElementNames());
    parser.ParseTaking(MessageText.TakeForParsing());
}

bool TReceivedMessage::ReadEnvelope(const TElementTreeParser& parser) {
    const TXMLItem* root = &parser.Root();
    // Without a filled Body, MessageItem stays on the root, so it is not null after a false.
    MessageItem = root;
    const std::string prefix = GetEnvelopePrefix(root);
    MessageId.clear();
    if (const TXMLItem* header = root->ItemOfName(prefix + ":Header"))
        MessageId = GetItemText(header, "wsa:MessageID");
    Identity.reset();
    const TXMLItem* body = root->ItemOfName(prefix + ":Body");
    if (!body || body->SubItemCount() == 0) return false;
    MessageItem = body->SubItems(0);
    // Taken before the name test, so a Body with another first element returns false with Identity
    // already looked up.
    Identity = MessageIdentity(parser, MessageItem);
    // The same test as on the serialised item ("<LVO:..."), without serialising it.
    return StartsText("LVO:", MessageItem->Name());
}

std::string TReceivedMessage::SentFunction() const {
    const TXMLItem* stuurgegevens = MessageItem ? MessageItem->ItemOfName("LVO:stuurgegevens") : nullptr;
    return stuurgegevens ? GetItemText(stuurgegevens, "StUF:functie") : std::string();
}

unsigned char TReceivedMessage::ReadFunctionType() const {
    const TXMLItem* stuurgegevens = MessageItem ? MessageItem->ItemOfName("LVO:stuurgegevens") : nullptr;
    if (!stuurgegevens) return kFunctionUnknown;
    const std::string functie = SentFunction();
    LogWrite(4, kDeliveryLogSource, "Soort bericht = " + LoggedValue(functie));
    unsigned char type = kFunctionUnknown;
    // The loop goes on after a match: if functie contains several of the names, the last one in
    // kFunctionNames decides.
    for (const auto& [name, value] : kFunctionNames)
        if (ContainsText(functie, name)) type = value;
    if (type == kFunctionUnknown)
        LogWrite(1, kDeliveryLogSource, OutcomeLogLine(TOutcome::UnknownFunction, LoggedValue(functie)));
    return type;
}

}  // namespace fenk
