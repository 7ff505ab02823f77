/*
 * Serves the two SOAP operations by logging the call, letting the worker made in the constructor
 * do the work and logging its answer on the way back. An exception from the worker passes to the
 * caller, and no result line is then written.
 */
#include "service/OloServiceImpl.h"

#include "infrastructure/ULog.h"

namespace fenk {

namespace {

constexpr const char* kSource = "TOloService";

std::string ReturnResult(const std::string& result) {
    LogWrite(2, kSource, "result terug");
    LogWrite(4, kSource, result);
    return result;
}

}  // namespace

// Start-up runs here, so FObjWorker has been through it before any operation can be called.
TOloService::TOloService() : FObjWorker(std::make_unique<TOloWorker>()) { FObjWorker->Startup(); }

TOloService::~TOloService() {
    try {
        LogWrite(1, kSource, "verwijder FObjWorker");
    } catch (...) {
        // A log that cannot be written must not stop the worker from being freed.
    }
}

std::string TOloService::nb_olo_setolo(const std::string& PcsXmlBericht, const std::string& PcsDMScode) {
    LogWrite(2, kSource, "nb_olo_setolo");
    return ReturnResult(FObjWorker->HandleSetOlo(PcsXmlBericht, PcsDMScode));
}

std::string TOloService::nb_olo_getversie() {
    LogWrite(2, kSource, "nb_olo_getversie");
    return ReturnResult(FObjWorker->GetVersion());
}

void RegisterTOloService(platform::TInvokableRegistry& registry) {
    registry.RegisterInvokableClass(kOloServiceInterface, "TOloService",
                                    [] { return std::make_unique<TOloService>(); });
}

}  // namespace fenk
