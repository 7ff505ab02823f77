/*
 * Derives the key by which two deliveries count as the same message, and finds sender and element
 * texts in a message. MessageIdentity tries the message id in the envelope's header, falls back on
 * the StUF sender with its reference number, and passes the result through StoredIdentity, which
 * replaces long texts by a hash. The tree searches keep their own stack of pending elements and
 * visit them in document order. The functions share no changing state.
 */
#include "intake/MessageIdentity.h"

#include <openssl/evp.h>

#include <vector>

#include "infrastructure/TextHelpers.h"
#include "infrastructure/XmlHelpers.h"

namespace fenk {

namespace {

constexpr const char* kMessageId = "wsa:MessageID";
constexpr const char* kReference = "StUF:referentienummer";
constexpr const char* kOrganisation = "StUF:organisatie";
constexpr const char* kApplication = "StUF:applicatie";

// The whole text of the first child of that name, blanks at both ends aside.
std::string WholeTextOfChild(const TElementTreeParser& parser, const TXMLItem* item, const char* name) {
    // Accepts a null item, so callers can pass on the result of a lookup that found nothing.
    // Text() serves when the parser has no whole text for the element.
    const TXMLItem* child = item != nullptr ? item->ItemOfName(name) : nullptr;
    if (child == nullptr) return std::string();
    return Trim(parser.WholeText(*child).value_or(child->Text()));
}

std::string SenderIdentity(const TElementTreeParser& parser, const TXMLItem* messageItem) {
    const TXMLItem* control = messageItem ? messageItem->ItemOfName("LVO:stuurgegevens") : nullptr;
    if (control == nullptr) return std::string();
    const std::string reference = WholeTextOfChild(parser, control, kReference);
    const TXMLItem* sender = control->ItemOfName("StUF:zender");
    const std::string organisation = WholeTextOfChild(parser, sender, kOrganisation);
    const std::string application = WholeTextOfChild(parser, sender, kApplication);
    // A reference number alone is not enough, since two senders may use the same one; either
    // organisation or application will do. Organisation A, application B and reference 7 give
    // "StUF:A/B/7", and without the application "StUF:A//7".
    if (reference.empty() || (organisation.empty() && application.empty())) return std::string();
    return "StUF:" + organisation + "/" + application + "/" + reference;
}

}  // namespace

const std::vector<std::string>& IdentityElementNames() {
    static const std::vector<std::string> names{kMessageId, kReference, kOrganisation, kApplication};
    return names;
}

// The sender is only looked at when the message id is missing or blank. The parser has to keep the
// whole text of IdentityElementNames during the parse for the identity to rest on whole texts.
std::optional<std::string> MessageIdentity(const TElementTreeParser& parser, const TXMLItem* messageItem) {
    const TXMLItem& root = parser.Root();
    const std::string identity = [&] {
        std::string id =
            WholeTextOfChild(parser, root.ItemOfName(GetEnvelopePrefix(&root) + ":Header"), kMessageId);
        return id.empty() ? SenderIdentity(parser, messageItem) : id;
    }();
    if (identity.empty()) return std::nullopt;
    return StoredIdentity(identity);
}

namespace {

// Depth first, without recursion: a kept text that was refused may nest deeply.
const TXMLItem* FirstItemNamed(const TXMLItem& root, std::string_view name) {
    std::vector<const TXMLItem*> pending{&root};
    while (!pending.empty()) {
        const TXMLItem* item = pending.back();
        pending.pop_back();
        if (item->Name() == name) return item;
        // Pushed last to first, so that the first child is popped next and the search follows
        // document order.
        for (int i = item->SubItemCount() - 1; i >= 0; --i) pending.push_back(item->SubItems(i));
    }
    return nullptr;
}

}  // namespace

// Parses the text afresh. One of the two parts may be empty, which leaves the slash at the start
// or the end.
std::string MessageSender(std::string_view text) {
    TElementTreeParser parser;
    parser.Parse(text);
    if (!parser.WellFormed()) return std::string();
    const TXMLItem* sender = FirstItemNamed(parser.Root(), "StUF:zender");
    if (sender == nullptr) return std::string();
    const std::string organisation = WholeTextOfChild(parser, sender, kOrganisation);
    const std::string application = WholeTextOfChild(parser, sender, kApplication);
    if (organisation.empty() && application.empty()) return std::string();
    return organisation + "/" + application;
}

std::string StoredIdentity(std::string_view identity) {
    // The byte count is tried first because a text never has more characters than bytes; only a
    // longer one needs counting. 200 characters of two bytes each are 400 bytes and are kept as
    // they are, while 256 ASCII letters become the prefix and 64 digits, 71 characters in all.
    const bool plain = !identity.starts_with(kHashedIdentityPrefix) &&
                       (identity.size() <= kIdentityLength || Utf8Length(identity) <= kIdentityLength);
    if (plain) return std::string(identity);
    return std::string(kHashedIdentityPrefix) + Sha256Hex(identity);
}

// Iterative, so deep input cannot exhaust the stack.
std::string FirstTextBelow(const TXMLItem* item, std::string_view name) {
    std::vector<const TXMLItem*> pending;
    if (item != nullptr) pending.push_back(item);
    while (!pending.empty()) {
        const TXMLItem* current = pending.back();
        pending.pop_back();
        if (SameText(current->Name(), name)) return std::string(current->Text());
        for (int i = current->SubItemCount() - 1; i >= 0; --i) pending.push_back(current->SubItems(i));
    }
    return std::string();
}

// Stored identities are compared as text, so changing the digit case or order would keep hashed
// ones from matching earlier rows. Each byte gives its high half first: 0xA7 becomes "a7".
std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

}  // namespace fenk
