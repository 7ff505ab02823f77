// The SOAP request reader and dispatcher with the real IOloService interface:
// an implementation without a database runs the worker's message checks, so
// every answer is a result code or a fault, and always well-formed XML.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <utility>

#include "service/OloServiceInterface.h"
#include "service/OloWorker.h"
#include "web/SoapInvoker.h"
#include "web/SoapRegistry.h"

namespace {

class TOfflineOloService : public fenk::IOloService {
public:
    std::string nb_olo_setolo(std::string PcsXmlBericht, const std::string& PcsDMScode) override {
        fenk::TOloWorker worker;
        worker.Parser = std::make_unique<fenk::TElementTreeParser>();
        return worker.HandleSetOlo(std::move(PcsXmlBericht), PcsDMScode);
    }
    std::string nb_olo_getversie() override { return fenk::TOloWorker().GetVersion(); }
};

std::unique_ptr<fenk::platform::TInvokableRegistry> MakeRegistry() {
    auto registry = std::make_unique<fenk::platform::TInvokableRegistry>();
    fenk::RegisterIOloService(*registry);
    registry->RegisterInvokableClass(fenk::kOloServiceInterface, "TOloService",
                                     [] { return std::make_unique<TOfflineOloService>(); });
    return registry;
}

fenk::platform::TInvokableRegistry& Registry() {
    static const std::unique_ptr<fenk::platform::TInvokableRegistry> registry = MakeRegistry();
    return *registry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    fenk::platform::TWebRequest request;
    request.Method = "POST";
    request.PathInfo = input.ConsumeBool() ? "/soap/IOloService" : input.ConsumeRandomLengthString(64);
    if (input.ConsumeBool()) request.SoapAction = input.ConsumeRandomLengthString(96);
    const std::string body = input.ConsumeRemainingBytesAsString();  // the request only views it
    request.Content = body;

    fenk::platform::TSoapInvoker invoker(Registry());
    fenk::platform::TWebResponse response;
    invoker.Dispatch(request, response);

    pugi::xml_document answer;
    if (!answer.load_buffer(response.Content.data(), response.Content.size())) std::abort();
    return 0;
}
