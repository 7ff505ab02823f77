#pragma once
// What makes two deliveries the same message: the WS-Addressing message id,
// else the StUF sender with its reference number.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/ElementTree.h"

namespace fenk {

// The identities the register keeps are at most this many characters; a
// longer one is kept as its SHA-256, after a prefix.
inline constexpr std::size_t kIdentityLength = 255;
// What a hashed identity starts with. An identity text that starts with it
// too is hashed whatever its length, so a kept identity that starts with it
// is always a hash and any other is the text itself: no MessageID can pass
// for the hash of another.
inline constexpr std::string_view kHashedIdentityPrefix = "sha256:";

// The elements an identity is read from: the parser keeps their whole text
// (TElementTreeParser::KeepWholeTextOf), since the identity is the whole text, white
// space runs included, blanks at both ends aside.
const std::vector<std::string>& IdentityElementNames();

// parser: holds the parsed envelope; messageItem: the first child of its Body.
// The identity as the register keeps it (StoredIdentity); nullopt when the
// message carries neither a MessageID nor a sender with a reference number.
std::optional<std::string> MessageIdentity(const TElementTreeParser& parser, const TXMLItem* messageItem);

// The StUF sender of a message text, "organisatie/applicatie" of the first
// StUF:zender; "" when the text has none (or is no well-formed XML).
std::string MessageSender(std::string_view text);

// The key the register keeps for an identity text.
std::string StoredIdentity(std::string_view identity);

// The text of the first element of that name anywhere below item, "" when none.
std::string FirstTextBelow(const TXMLItem* item, std::string_view name);

// SHA-256 of the bytes, as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace fenk
