/*
 * Declares the web module that joins a SOAP dispatcher and a WSDL publisher over one registry. The
 * two dispatch overrides pass the request on to private functions that log it, and the handlers
 * set in the constructor do the actual work.
 */
#pragma once
// The web module of the service: SOAP calls, WSDL and the service page.
#include <string>

#include "web/SoapInvoker.h"
#include "web/WebModule.h"
#include "web/WsdlPublisher.h"

namespace fenk {

class TServiceWebModule : public platform::TWebModule {
public:
    explicit TServiceWebModule(platform::TInvokableRegistry& registry);

    // Refers to a member, so the reference must not outlive the module.
    const platform::TWsdlPublisher& Publisher() const { return wsdlPublisher_; }

protected:
    void BeforeDispatch(const platform::TWebRequest& request, platform::TWebResponse& response) override;
    void AfterDispatch(const platform::TWebRequest& request, platform::TWebResponse& response) override;

private:
    void WebModuleCreate();
    void WebModuleBeforeDispatch(const platform::TWebRequest& request);
    void WebModuleAfterDispatch(const platform::TWebRequest& request);
    void ServicePageAction(const platform::TWebRequest& request, platform::TWebResponse& response);
    // Static, so that its address fits a plain callback without an object; it can therefore use no
    // members.
    static void SoapInvokerAfterDispatch(const std::string& response);

    platform::TSoapInvoker soapDispatcher_;
    platform::TWsdlPublisher wsdlPublisher_;
};

}  // namespace fenk
