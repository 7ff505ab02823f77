#pragma once
// The SOAP dispatcher and invoker: finds the interface and operation of a call,
// has the registry make the implementing object, calls it, and writes the
// response or the fault.
#include <functional>
#include <string>
#include <string_view>

#include "web/SoapRegistry.h"
#include "web/WebRequest.h"

namespace fenk::platform {

inline constexpr const char* kServerFaultCode = "SOAP-ENV:Server";

class TSoapInvoker {
public:
    explicit TSoapInvoker(TInvokableRegistry& registry) : registry_(registry) {}

    // Runs after the invoker produced a response (or a fault), with its text.
    std::function<void(const std::string& response)> OnAfterDispatch;

    // Never throws: every failure becomes a SOAP fault with HTTP status 500.
    void Dispatch(const TWebRequest& request, TWebResponse& response) noexcept;

    // The interface of a call: by the SOAP action, else by the last path segment.
    const TInterfaceInfo* FindInterface(const TWebRequest& request) const;

private:
    void Invoke(const TWebRequest& request, TWebResponse& response);
    void WriteFault(TWebResponse& response, std::string_view text) noexcept;

    TInvokableRegistry& registry_;
};

}  // namespace fenk::platform
