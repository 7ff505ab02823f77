#pragma once
// What makes two deliveries the same message: the WS-Addressing message id,
// else the StUF sender with its reference number.
#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/UKelParser.h"

namespace fenk {

// The identities the register keeps are at most this many characters; a
// longer one is kept as its SHA-256.
inline constexpr std::size_t kIdentityLength = 255;

// root: the parsed envelope; messageItem: the first child of its Body.
// nullopt when the message carries neither a MessageID nor a sender with a
// reference number.
std::optional<std::string> MessageIdentity(const TXMLItem& root, const TXMLItem* messageItem);

// The text of the first element of that name anywhere below item, "" when none.
std::string FirstTextBelow(const TXMLItem* item, std::string_view name);

// SHA-256 of the bytes, as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace fenk
