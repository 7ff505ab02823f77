#pragma once
// The web module of the service: SOAP calls, WSDL and the service page.
#include <string>

#include "web/SoapInvoker.h"
#include "web/WebModule.h"
#include "web/WsdlPublisher.h"

namespace fenk {

class TWebModule1 : public platform::TWebModule {
public:
    explicit TWebModule1(platform::TInvokableRegistry& registry);

    const platform::TWSDLHTMLPublish& Publisher() const { return WSDLHTMLPublish1; }

protected:
    void BeforeDispatch(const platform::TWebRequest& request, platform::TWebResponse& response) override;
    void AfterDispatch(const platform::TWebRequest& request, platform::TWebResponse& response) override;

private:
    void WebModuleCreate();
    void WebModuleBeforeDispatch(const platform::TWebRequest& request);
    void WebModuleAfterDispatch(const platform::TWebRequest& request);
    void WebModule1DefaultHandlerAction(const platform::TWebRequest& request,
                                        platform::TWebResponse& response);
    static void SoapInvokerAfterDispatch(const std::string& response);

    platform::TSoapInvoker HTTPSoapDispatcher1;
    platform::TWSDLHTMLPublish WSDLHTMLPublish1;
};

}  // namespace fenk
