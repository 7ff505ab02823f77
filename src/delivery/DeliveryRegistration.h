#pragma once
// A delivery's entry in the intake register: the record of a message that is
// processed, and the row of one that the text checks refused.
#include <optional>
#include <string>

#include "data/DataModule.h"
#include "delivery/DeliveryWorker.h"
#include "delivery/ReceivedMessage.h"
#include "delivery/TextChecks.h"
#include "infrastructure/Configuration.h"
#include "intake/DeliveryRecord.h"

namespace fenk {

// The register's identity of a delivery whose text has none that can be relied on.
inline constexpr const char* kNoIdentity = "(geen)";

// The register's record of the delivery under identity; nullopt on a
// database without the register. readTree: the application number is read
// from the message's tree (false for a broken text).
std::optional<TDeliveryRecord> OpenDeliveryRecord(TDataModule& dataModule, const TWebService& service,
                                                  const TReceivedMessage& message, const std::string& dmsCode,
                                                  const std::string& identity, bool readTree);

// On a session that reads ahead, the reads of the delivery's first steps (its
// claim in the register, the settings of the reference checks) go behind the
// text checks' version check, in one round trip.
void ReadDeliveryAhead(TDataModule& dataModule, const TWebService* service, const TReceivedMessage& message);

// A delivery refused before processing gets its row in the register too, with
// the reason, when the database and its register can be reached; a text that
// is no well-formed document has no identity to register it under. A
// register out of reach changes nothing of the answer.
void RegisterRefusal(IDeliveryWorker& worker, const TReceivedMessage& message, const TRefusal& refusal,
                     const std::string& dmsCode);

}  // namespace fenk
