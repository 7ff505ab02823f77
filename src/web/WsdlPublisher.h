#pragma once
// Publishes the registered interfaces: the WSDL document of each (WSDL 1.1,
// SOAP 1.1 binding, rpc/encoded), listing pages and the HTML service page.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/WsdlDefaults.h"
#include "web/SoapRegistry.h"
#include "web/WebRequest.h"

namespace fenk::platform {

// What the service page shows beyond the registry: set by the web module.
struct TServicePageDetails {
    struct TResultCode {
        int Code;
        std::string Meaning;
    };
    std::string ModuleVersion;  // "" when unknown
    std::optional<bool> Ready;  // absent: not known
    std::string NotReadyReason;
    std::vector<TResultCode> ResultCodes;
};

class TWsdlPublisher {
public:
    explicit TWsdlPublisher(TInvokableRegistry& registry) : registry_(registry) {}

    std::string TargetNamespace = kDefaultTargetNameSpace;
    std::function<TServicePageDetails()> PageDetails;

    // "wsdl*": wsdl/<interface> gives that interface's WSDL, any other path below
    // wsdl the listing of the interfaces.
    void DispatchWsdl(const TWebRequest& request, TWebResponse& response) const;
    // GET below "soap": "soap/<interface>?wsdl" gives that interface's WSDL (the
    // listing when there is no such interface), anything else the service page.
    void DispatchSoapGet(const TWebRequest& request, TWebResponse& response) const;
    // The HTML service page: interfaces, their namespace, address and WSDL link;
    // per operation its parameters, SOAP action and a sample request; and the
    // page details (version, readiness, result codes).
    void ServiceInfo(const TWebRequest& request, TWebResponse& response) const;

    std::string WsdlDocument(const TInterfaceInfo& info, const std::string& location) const;

private:
    std::string ListingPage(const TWebRequest& request) const;
    void AnswerWsdl(const TWebRequest& request, const TInterfaceInfo* info, TWebResponse& response) const;
    TInvokableRegistry& registry_;
};

// The address of an interface's SOAP endpoint as the request reached the module:
// scheme, host (Host header without its port), port unless the scheme's default,
// script name, "/soap/" and the interface name.
std::string ServiceLocation(const TWebRequest& request, std::string_view interfaceName);

// The module-relative link to an interface's WSDL.
std::string WsdlLink(const TWebRequest& request, const TInterfaceInfo& info);

// "wsdl" (letter case ignored) as the first name of a query string: "wsdl", "WSDL=", "wsdl&x=1".
bool IsWsdlQuery(std::string_view query);

// An rpc/encoded request envelope for the operation, its parameters as placeholders.
std::string SampleRequest(const TInterfaceInfo& info, const TOperationInfo& operation);

}  // namespace fenk::platform
