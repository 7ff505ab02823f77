#pragma once
// The general worker: one per SOAP call. Its start-up finds the installation's
// entry for this module and connects that entry's database; the outcome is the
// worker's status, never an error of the call.
#include <memory>
#include <optional>
#include <string_view>

#include "data/DataModule.h"
#include "infrastructure/Configuration.h"
#include "infrastructure/ElementTree.h"
#include "olo/Outcome.h"

namespace fenk {

class TWorker {
public:
    TWorker() = default;
    virtual ~TWorker() = default;
    TWorker(const TWorker&) = delete;
    TWorker& operator=(const TWorker&) = delete;

    // Reads FENK.INI and finds the entry; touches no database.
    virtual void Startup();
    // Makes the data module and takes a database session of the entry, once,
    // for an operation that needs the database; false (Status says why) when
    // the start-up failed or no session could be had.
    bool ConnectDataModule();

    // Declared in this order so that destruction frees the data module (and its
    // connection) before the parser.
    std::unique_ptr<TElementTreeParser> Parser;
    std::unique_ptr<TDataModule> DataModule;
    // Why the call is refused (ConfigurationUnreadable, NoServiceEntry,
    // DatabaseUnavailable, or a check's outcome); nullopt while all is well.
    std::optional<TOutcome> Status;
    std::optional<TWebService> CurrentService;

protected:
    // The log source: a fixed text that readers of the log match; it never follows the class name.
    virtual std::string_view ClassName() const { return "TWorkerAlgemeen"; }
    void Log(int level, std::string_view text) const;
};

}  // namespace fenk
