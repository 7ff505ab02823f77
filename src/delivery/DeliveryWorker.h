#pragma once
// What the worker of a call lends its delivery: the parser, the outcome of its
// start-up, the installation's entry and the database session.
#include <optional>
#include <string_view>

#include "data/DataModule.h"
#include "infrastructure/Configuration.h"
#include "infrastructure/ElementTree.h"
#include "olo/Outcome.h"

namespace fenk {

// The log source of a delivery's lines: the worker's, which readers of the log match.
inline constexpr std::string_view kDeliveryLogSource = "TOloWorker";

class IDeliveryWorker {
public:
    virtual ~IDeliveryWorker() = default;
    virtual TElementTreeParser& MessageParser() = 0;
    // Why the start-up refuses the call; nullopt when it does not.
    virtual std::optional<TOutcome> StartupRefusal() const = 0;
    // The installation's entry for this module; nullptr when the start-up found none.
    virtual const TWebService* Service() const = 0;
    // The data module with a database session, taken on the first call;
    // nullptr when none can be had.
    virtual TDataModule* Session() = 0;
};

}  // namespace fenk
