/*
 * Answers the two SOAP operations by handing them to a worker that is created and started together
 * with this object. A message call is timed and counted in the module metrics under the function
 * type the worker holds at that moment, whether it ends in a code or in an exception; a version
 * call is not counted. Both write their result to the log before returning it.
 */
#include "service/OloService.h"

#include <chrono>
#include <utility>

#include "infrastructure/ServiceLog.h"
#include "infrastructure/TextHelpers.h"
#include "service/ModuleMetrics.h"

namespace fenk {

namespace {

constexpr const char* kSource = "TOloService";

double SecondsSince(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

std::string ReturnResult(const std::string& result) {
    LogWrite(2, kSource, "result terug");
    // Level 2 records only that there is a result; the text itself needs level 4.
    LogWrite(4, kSource, result);
    return result;
}

}  // namespace

TOloService::TOloService() : worker_(std::make_unique<TOloWorker>()) { worker_->Startup(); }

TOloService::~TOloService() {
    try {
        LogWrite(1, kSource, "verwijder FObjWorker");
    } catch (...) {
        // A log that cannot be written must not stop the worker from being freed.
    }
}

std::string TOloService::nb_olo_setolo(std::string PcsXmlBericht, const std::string& PcsDMScode) {
    LogWrite(2, kSource, "nb_olo_setolo");
    const auto started = std::chrono::steady_clock::now();
    std::string result;
    try {
        result = worker_->HandleSetOlo(std::move(PcsXmlBericht), PcsDMScode);
    } catch (const std::exception&) {
        // Counted here because the rethrow skips the normal recording below; the caller still gets
        // the original exception.
        TModuleMetrics::Instance().RecordMessage(worker_->Message.FunctionType, kResultFault, SecondsSince(started));
        throw;
    }
    // The number serves the metrics only: "310" is counted as 310, text that does not parse as
    // kResultNotANumber, and the caller gets the text unchanged either way.
    const auto code = ParseIntegerText(result);
    TModuleMetrics::Instance().RecordMessage(
        worker_->Message.FunctionType, code ? static_cast<int>(*code) : kResultNotANumber, SecondsSince(started));
    return ReturnResult(result);
}

std::string TOloService::nb_olo_getversie() {
    LogWrite(2, kSource, "nb_olo_getversie");
    return ReturnResult(worker_->GetVersion());
}

void RegisterTOloService(platform::TInvokableRegistry& registry) {
    registry.RegisterInvokableClass(kOloServiceInterface, "TOloService",
                                    [] { return std::make_unique<TOloService>(); });
}

}  // namespace fenk
