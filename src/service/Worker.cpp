#include "service/Worker.h"

#include "infrastructure/ServiceLog.h"
#include "service/ModuleVersion.h"

namespace fenk {

void TWorker::Log(int level, std::string_view text) const { LogWrite(level, ClassName(), text); }

void TWorker::Startup() {
    // Number texts are read with '.' as decimal separator by the text helpers
    // themselves, whatever the process locale; nothing process-wide to set here.
    Status.reset();
    Parser = std::make_unique<TElementTreeParser>();

    TConfiguration& configuration = TConfiguration::Instance();
    if (!configuration.HasBeenRead() && !configuration.ReadConfiguration("FENK.INI")) {
        Status = TOutcome::ConfigurationUnreadable;
        return;
    }
    auto settings = configuration.Snapshot();
    TServiceLog::Instance().Configure(settings->LogFilePath, settings->LogLevel, settings->HidePersonalData);
    Log(1, "fenk.ini inlezen");
    Log(1, "bepaal dll-naam");

    CurrentService = configuration.SelectService(ModuleFileName());
    if (!CurrentService) {
        Log(1, OutcomeLogLine(TOutcome::NoServiceEntry));
        Status = TOutcome::NoServiceEntry;
        return;
    }
    Log(1, "ok");
}

bool TWorker::ConnectDataModule() {
    // Only a failed start-up stops it: a refused message is registered with this session too.
    if (DataModule) return Status != TOutcome::DatabaseUnavailable;
    if (Status == TOutcome::ConfigurationUnreadable || Status == TOutcome::NoServiceEntry || !CurrentService)
        return false;
    Log(1, "maak datamodule");
    DataModule = std::make_unique<TDataModule>();
    if (DataModule->ConnectDatabase(*CurrentService)) {
        Log(1, "ok datamodule aangemaakt en connection aanwezig");
        return true;
    }
    Log(1, OutcomeLogLine(TOutcome::DatabaseUnavailable));
    Status = TOutcome::DatabaseUnavailable;
    return false;
}

}  // namespace fenk
