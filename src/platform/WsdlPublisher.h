#pragma once
// Publishes the registered interfaces: the WSDL document of each (WSDL 1.1,
// SOAP 1.1 binding, rpc/encoded), listing pages and the HTML service page.
#include <string>
#include <string_view>

#include "infrastructure/UConfiguratie.h"
#include "platform/SoapRegistry.h"
#include "platform/WebRequest.h"

namespace fenk::platform {

class TWSDLHTMLPublish {
public:
    explicit TWSDLHTMLPublish(TInvokableRegistry& registry) : registry_(registry) {}

    std::string TargetNamespace = kDefaultTargetNameSpace;

    // "wsdl*": wsdl/<interface> gives that interface's WSDL, any other path below
    // wsdl the listing of the interfaces.
    void DispatchWsdl(const TWebRequest& request, TWebResponse& response) const;
    // The HTML service page: interfaces, their namespace, operations and WSDL links.
    void ServiceInfo(const TWebRequest& request, TWebResponse& response) const;

    std::string WsdlDocument(const TInterfaceInfo& info, const std::string& location) const;

private:
    std::string ListingPage(const TWebRequest& request) const;
    TInvokableRegistry& registry_;
};

// The address of an interface's SOAP endpoint as the request reached the module:
// scheme, host (Host header without its port), port unless the scheme's default,
// script name, "/soap/" and the interface name.
std::string ServiceLocation(const TWebRequest& request, std::string_view interfaceName);

}  // namespace fenk::platform
