#pragma once
// The checks of a delivered text before it is processed, in their fixed
// order: empty (300), well-formed (310), a SOAP Body with an LVO element (310),
// the start-up, a database session (200), the StUF function (500) and the
// database's version (204); an unexpected error in them refuses with 999.
#include <optional>
#include <string>

#include "delivery/DeliveryWorker.h"
#include "delivery/ReceivedMessage.h"
#include "olo/Outcome.h"

namespace fenk {

// The lowest database version this release works with.
inline constexpr const char* kRequiredDatabaseVersion = "3.0.4";

struct TRefusal {
    TOutcome outcome;
    // What the checks refused, and on which input, for the register; empty
    // for a refusal that is not the message's (the start-up, the session,
    // the database failing).
    std::string reason;
};

// Identifies the parsed message (message is filled in as far as the text
// allows) and checks it; nullopt when it passes.
std::optional<TRefusal> CheckText(IDeliveryWorker& worker, TReceivedMessage& message);

}  // namespace fenk
