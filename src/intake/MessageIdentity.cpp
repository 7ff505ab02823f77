/*
 * Derives the key by which a repeated delivery is recognised, and holds the two helpers for
 * searching an element tree and hashing bytes. The SOAP header is tried first and the sender data
 * in the message second; whichever is found is hashed when it is too long to be kept.
 */
#include "intake/MessageIdentity.h"

#include <openssl/evp.h>

#include <vector>

#include "infrastructure/TextHelpers.h"
#include "infrastructure/XmlHelpers.h"

namespace fenk {

namespace {

// Gives an empty string for every missing part, which MessageIdentity takes as no identity.
std::string SenderIdentity(const TXMLItem* messageItem) {
    const TXMLItem* control = messageItem ? messageItem->ItemOfName("LVO:stuurgegevens") : nullptr;
    if (control == nullptr) return std::string();
    const std::string reference = Trim(GetItemText(control, "StUF:referentienummer"));
    const TXMLItem* sender = control->ItemOfName("StUF:zender");
    const std::string organisation = Trim(GetItemText(sender, "StUF:organisatie"));
    const std::string application = Trim(GetItemText(sender, "StUF:applicatie"));
    // A reference number counts only together with its sender; one of organisation and application
    // is enough. Reference 7 of application B without organisation gives "StUF:/B/7".
    if (reference.empty() || (organisation.empty() && application.empty())) return std::string();
    return "StUF:" + organisation + "/" + application + "/" + reference;
}

}  // namespace

std::optional<std::string> MessageIdentity(const TXMLItem& root, const TXMLItem* messageItem) {
    std::string identity;
    if (const TXMLItem* header = root.ItemOfName(GetEnvelopePrefix(&root) + ":Header"))
        identity = Trim(GetItemText(header, "wsa:MessageID"));
    if (identity.empty()) identity = SenderIdentity(messageItem);
    if (identity.empty()) return std::nullopt;
    // The same long identity gives the same 64 digits, so repeated deliveries still match.
    if (Utf8Length(identity) > kIdentityLength) return Sha256Hex(identity);
    return identity;
}

// Iterative, so deep input cannot exhaust the stack.
std::string FirstTextBelow(const TXMLItem* item, std::string_view name) {
    std::vector<const TXMLItem*> pending;
    if (item != nullptr) pending.push_back(item);
    while (!pending.empty()) {
        const TXMLItem* current = pending.back();
        pending.pop_back();
        if (SameText(current->Name(), name)) return std::string(current->Text());
        // Pushed from last to first, so the first child is popped first and the search follows
        // document order.
        for (int i = current->SubItemCount() - 1; i >= 0; --i) pending.push_back(current->SubItems(i));
    }
    return std::string();
}

std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        // High half first: byte 0xA7 becomes "a7".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

}  // namespace fenk
