/*
 * Turns one HTTP request into one SOAP call. The request picks the interface, the call element's
 * name picks the operation, and a new object made for this call runs it; the string it returns is
 * wrapped as the response. Failures on the way travel as exceptions to Dispatch, which overwrites
 * the response with a fault.
 */
#include "web/SoapInvoker.h"

#include <exception>
#include <vector>

#include "web/SoapEnvelope.h"

namespace fenk::platform {

namespace {

// "/soap/IOloService/" gives "IOloService"; a path of slashes alone gives "".
std::string_view LastPathSegment(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

const TInterfaceInfo* TSoapInvoker::FindInterface(const TWebRequest& request) const {
    // An action that matches no namespace is no error yet: the path still gets its turn.
    if (request.SoapAction) {
        if (const auto* info = registry_.FindBySoapAction(*request.SoapAction)) return info;
    }
    return registry_.FindByName(LastPathSegment(request.PathInfo));
}

void TSoapInvoker::Invoke(const TWebRequest& request, TWebResponse& response) {
    // Parsing comes first because it may release the body: request.Content must not be read below.
    TSoapCall call = ReadSoapCall(request.Content, request.ReleaseContent);
    const TInterfaceInfo* info = FindInterface(request);
    if (!info) {
        throw TSoapRequestError("No interface is registered for SOAP action \"" +
                                request.SoapAction.value_or("") + "\" or path \"" + request.PathInfo + "\"");
    }
    const TOperationInfo* operation = info->FindOperation(call.OperationName);
    if (!operation) {
        throw TSoapRequestError("Interface " + info->Name + " has no operation \"" + call.OperationName +
                                "\"");
    }
    std::vector<std::string> args;
    // Arguments follow the order of ParamNames, not that of the message, and an absent one becomes
    // "".
    for (const auto& name : operation->ParamNames) args.push_back(call.TakeParam(name));

    auto object = registry_.CreateInstance(*info);
    std::string result = operation->Call(*object, args);
    response.StatusCode = 200;
    response.ContentType = kSoapContentType;
    response.Content = WriteSoapResponse(info->Namespace, operation->Name, result);
    // Logged while the object still lives: its release comes after the response.
    if (OnAfterDispatch) OnAfterDispatch(response.Content);
}

void TSoapInvoker::WriteFault(TWebResponse& response, std::string_view text) noexcept {
    // Set before the text is built, so the answer stays a 500 even if that fails.
    response.StatusCode = 500;
    response.ContentType = kSoapContentType;
    try {
        response.Content = WriteSoapFault(kServerFaultCode, text);
        if (OnAfterDispatch) OnAfterDispatch(response.Content);
    } catch (...) {
        // Nothing more can be said: the fault text stays as far as it was written.
    }
}

void TSoapInvoker::Dispatch(const TWebRequest& request, TWebResponse& response) noexcept {
    try {
        Invoke(request, response);
    } catch (const std::exception& e) {
        WriteFault(response, e.what());
    } catch (...) {
        WriteFault(response, "Unknown exception in the SOAP invoker");
    }
}

}  // namespace fenk::platform
