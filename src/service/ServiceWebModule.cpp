/*
 * Routes the web requests of the service: SOAP calls and WSDL requests go to their platform
 * handlers, administration requests to a set of functions that use a worker of their own, and what
 * no route takes to the service page. The constructor sets the routes first and then reads
 * FENK.INI, which supplies the log settings and the WSDL namespace. Request and SOAP response
 * texts are logged at level 7.
 */
#include "service/ServiceWebModule.h"

#include <chrono>
#include <iostream>

#include "infrastructure/Configuration.h"
#include "infrastructure/ServiceLog.h"
#include "infrastructure/TextHelpers.h"
#include "intake/BeheerPage.h"
#include "intake/IntakeSettings.h"
#include "intake/KeptText.h"
#include "olo/Outcome.h"
#include "service/ModuleMetrics.h"
#include "service/ModuleReadiness.h"
#include "service/ModuleRegister.h"
#include "service/ModuleVersion.h"
#include "service/OloWorker.h"

namespace fenk {

namespace {

constexpr const char* kSource = "TWebModule";

// Collects everything afresh at each call, so the readiness shown is that of the moment and not of
// the module's creation.
platform::TServicePageDetails ServicePageDetails() {
    platform::TServicePageDetails details;
    details.ModuleVersion = FileVersionText(ModuleFilePath());
    const TReadiness readiness = ModuleReadiness();
    details.Ready = readiness.ready;
    details.NotReadyReason = readiness.reason;
    for (const TResultCodeInfo& code : KnownResultCodes())
        details.ResultCodes.push_back({code.code, std::string(code.pageText)});
    return details;
}

// The administration page reaches the database and the intake as a SOAP call does: through a worker.
TBeheerServices BeheerServices() {
    TBeheerServices services;
    services.withRegister = &WithModuleRegister;
    services.describe = [](int code) { return std::string(PageTextOfCode(code).value_or("")); };
    // Sends a text through the same HandleSetOlo as a SOAP call, with a new worker for each
    // replay, so no status or session carries over from an earlier one. The text is passed as a
    // copy and the caller keeps its own.
    services.replay = [](const std::string& text, const std::string& dmsCode) {
        TOloWorker worker;
        worker.Startup();
        const auto started = std::chrono::steady_clock::now();
        // Measures when it is called, so the normal and the failing path each count the time up to
        // their own end.
        const auto seconds = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        };
        try {
            const auto answer = ParseIntegerText(worker.HandleSetOlo(text, dmsCode));
            // Marked as Replay, which keeps it distinguishable from the messages the SOAP
            // operation records.
            TModuleMetrics::Instance().RecordMessage(worker.Message.FunctionType,
                                                     answer ? static_cast<int>(*answer) : kResultNotANumber,
                                                     seconds(), TMessageSource::Replay);
            // An answer of "200" gives code 200 with an empty error text; an answer that is no
            // number gives no code, also with an empty error text.
            return TReplayOutcome{answer ? std::optional<int>(static_cast<int>(*answer)) : std::nullopt,
                                  std::string()};
        } catch (const std::exception& e) {
            TModuleMetrics::Instance().RecordMessage(worker.Message.FunctionType, kResultFault, seconds(),
                                                     TMessageSource::Replay);
            // Unlike in the SOAP operation the exception stops here: the page gets no code but the
            // error text, shortened with a limit of 1000 and with its values masked.
            return TReplayOutcome{std::nullopt, MaskErrorValues(Utf8Left(e.what(), 1000))};
        }
    };
    return services;
}

}  // namespace

// Dispatcher and publisher are built on the same registry, so the WSDL describes the operations
// that can be called. The handlers below keep a pointer to this module and may not be called after
// it is gone.
TServiceWebModule::TServiceWebModule(platform::TInvokableRegistry& registry)
    : soapDispatcher_(registry), wsdlPublisher_(registry) {
    soapDispatcher_.OnAfterDispatch = &TServiceWebModule::SoapInvokerAfterDispatch;
    // The same path serves two purposes and the method decides: POST is a call, GET asks for the
    // WSDL.
    AddDispatcher("soap*", "POST", [this](const auto& request, auto& response) {
        soapDispatcher_.Dispatch(request, response);
    });
    // Most SOAP clients ask the endpoint itself for its WSDL: soap/IOloService?wsdl.
    AddDispatcher("soap*", "GET", [this](const auto& request, auto& response) {
        wsdlPublisher_.DispatchSoapGet(request, response);
    });
    // The set of functions is made once, here, and lives inside the handler.
    AddDispatcher("beheer*", "", [services = BeheerServices()](const auto& request, auto& response) {
        HandleBeheerRequest(request, response, services);
    });
    AddDispatcher("wsdl*", "", [this](const auto& request, auto& response) {
        wsdlPublisher_.DispatchWsdl(request, response);
    });
    SetDefaultAction([this](const auto& request, auto& response) { ServicePageAction(request, response); });
    // The function is handed over, not its result, so the publisher can ask for current details.
    wsdlPublisher_.PageDetails = &ServicePageDetails;
    // Comes after the routes, so a module whose FENK.INI cannot be read still has all of them.
    WebModuleCreate();
}

// Every new web module reads FENK.INI again, so the configuration follows the
// file whenever the pool grows.
void TServiceWebModule::WebModuleCreate() {
    TConfiguration& configuration = TConfiguration::Instance();
    const bool read = configuration.ReadConfiguration("FENK.INI");
    // Taken before the check because a failed read leaves its reason in Error, which the report
    // below uses.
    auto settings = configuration.Snapshot();
    if (!read) {
        // The host refuses to start without a readable FENK.INI; a later failure
        // is reported and the module goes on serving, its workers answering with
        // their start-up codes.
        const std::string text =
            "FENK.INI kon niet worden gelezen (" + ProgramDir() + "FENK.INI): " + settings->Error;
        LogWrite(1, kSource, text);
        // Configure is not reached on this path, so the log may have no settings yet; standard
        // error gets the text as well.
        std::cerr << "Nb_Olo: " << text << std::endl;
        return;
    }
    TServiceLog::Instance().Configure(settings->LogFilePath, settings->LogLevel, settings->HidePersonalData);
    ReportBeheerSettings();
    // Never empty: the configuration puts its placeholder in when FENK.INI names none.
    wsdlPublisher_.TargetNamespace = settings->TargetNameSpace;
}

void TServiceWebModule::BeforeDispatch(const platform::TWebRequest& request, platform::TWebResponse&) {
    WebModuleBeforeDispatch(request);
}

void TServiceWebModule::AfterDispatch(const platform::TWebRequest& request, platform::TWebResponse&) {
    WebModuleAfterDispatch(request);
}

void TServiceWebModule::WebModuleBeforeDispatch(const platform::TWebRequest& request) {
    LogWrite(7, kSource, "Request SOAP-service");
    LogWrite(7, kSource, request.Content);
}

// Writes the request content as it stands after the dispatch, under the same heading as before it.
// The answer is not written here: for SOAP calls SoapInvokerAfterDispatch does that.
void TServiceWebModule::WebModuleAfterDispatch(const platform::TWebRequest& request) {
    LogWrite(7, kSource, "Request SOAP-service");
    LogWrite(7, kSource, request.Content);
}

// Attached to the SOAP dispatcher alone, so WSDL, administration and service pages do not pass
// through here.
void TServiceWebModule::SoapInvokerAfterDispatch(const std::string& response) {
    LogWrite(7, kSource, "Response SOAP-service");
    LogWrite(7, kSource, response);
}

void TServiceWebModule::ServicePageAction(const platform::TWebRequest& request,
                                          platform::TWebResponse& response) {
    wsdlPublisher_.ServiceInfo(request, response);
}

}  // namespace fenk
