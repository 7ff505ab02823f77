#pragma once
// An in-process driver for the module: a home directory with FENK.INI and the
// module file, and requests passed through the module's HttpExtensionProc.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fenk_extension.h"
#include "infra_temp_dir.h"
#include "infrastructure/Configuration.h"
#include "infrastructure/ServiceLog.h"
#include "infrastructure/TextHelpers.h"
#include "service/ModuleExtension.h"
#include "service/ModuleVersion.h"

namespace fenk::test {

struct TAnswer {
    int status = 0;
    std::string contentType;
    std::string body;
    int calls = 0;
    // With a releasable body (Send's releasable): how often the module let it go,
    // and the body, overwritten then so that a later read would show.
    int releases = 0;
    std::string* releasableBody = nullptr;
};

inline void ReleaseBody(void* context) {
    auto* answer = static_cast<TAnswer*>(context);
    ++answer->releases;
    if (answer->releasableBody) answer->releasableBody->assign(answer->releasableBody->size(), '#');
}

inline void CollectAnswer(void* context, int status, const char* contentType, const char* body,
                          size_t length) {
    auto* answer = static_cast<TAnswer*>(context);
    answer->status = status;
    answer->contentType = contentType ? contentType : "";
    answer->body.assign(body, length);
    ++answer->calls;
}

// A home of its own for each test: FENK.INI, WebServices/Nb_Olo.so and a log.
class TModuleDriver {
public:
    // serviceSection: the lines of the [OLO] section after Omschrijving and Dll.
    explicit TModuleDriver(const std::string& serviceLines = "Driver=SQLite\nDatabase=olo.db\n",
                           int logLevel = 7, const std::string& dll = "Nb_Olo.so") {
        std::filesystem::create_directories(home_ / "WebServices");
        // The module file is this test program, which carries the same version block.
        std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"),
                                        home_ / "WebServices" / "Nb_Olo.so");
        std::ofstream(home_ / "WebServices" / "Ander.so") << "";
        std::ofstream(home_ / "FENK.INI") << "[FenkServer]\nTargetNameSpace=http://gemeente.test/olo\n"
                                          << "[Log]\nLevel=" << logLevel << "\nBestand=" << LogPath() << "\n"
                                          << "[WebServices]\nOLO=1\n"
                                          << "[OLO]\nOmschrijving=OLO test\nDll=" << dll << "\n"
                                          << serviceLines;
        TConfiguration::Instance().ResetForTests();
        TServiceLog::Instance().ResetForTests();
        SetModuleFilePath((home_ / "WebServices" / "Nb_Olo.so").string());
    }

    ~TModuleDriver() {
        ModuleTerminateExtension(0);
        TServiceLog::Instance().ResetForTests();
        TConfiguration::Instance().ResetForTests();
        SetModuleFilePath("");
        SetProgramDir("");
    }

    // GetExtensionVersion as the host calls it.
    bool Start(FenkExtensionVersion* version = nullptr,
               unsigned hostVersion = FENK_EXTENSION_INTERFACE_VERSION) {
        FenkExtensionVersion local{};
        std::string homeDir = home_.string() + "/";
        FenkHostInfo host{hostVersion, homeDir.c_str(), nullptr, 32, "127.0.0.1", 8080};
        return ModuleGetExtensionVersion(&host, version ? version : &local) != 0;
    }

    TAnswer Send(const std::string& method, const std::string& path, const std::string& body = "",
                 const char* soapAction = nullptr, const std::string& host = "127.0.0.1:8080",
                 unsigned short port = 8080, bool releasable = false) {
        std::string held = body;
        FenkRequest request{};
        request.method = method.c_str();
        request.script_name = "/Nb_Olo";
        request.path_info = path.c_str();
        request.query_string = "";
        request.host = host.c_str();
        request.server_port = port;
        request.content_type = "text/xml; charset=utf-8";
        request.soap_action = soapAction;
        request.body = held.data();
        request.body_length = held.size();
        TAnswer answer;
        if (releasable) {
            request.release_body = &ReleaseBody;
            answer.releasableBody = &held;
        }
        ModuleHttpExtensionProc(&request, &CollectAnswer, &answer);
        return answer;
    }

    // A call of nb_olo_setolo with the message as an escaped string parameter.
    TAnswer SetOlo(const std::string& message, const std::string& dmsCode = "DMS-1") {
        return Send("POST", "/soap/IOloService", SetOloEnvelope(message, dmsCode),
                    "\"urn:OloServiceIntf-IOloService#nb_olo_setolo\"");
    }

    TAnswer GetVersie() {
        return Send(
            "POST", "/soap/IOloService",
            "<SOAP-ENV:Envelope xmlns:SOAP-ENV='http://schemas.xmlsoap.org/soap/envelope/'><SOAP-ENV:Body>"
            "<NS1:nb_olo_getversie xmlns:NS1='urn:OloServiceIntf-IOloService'/></SOAP-ENV:Body>"
            "</SOAP-ENV:Envelope>",
            "urn:OloServiceIntf-IOloService#nb_olo_getversie");
    }

    static std::string SetOloEnvelope(const std::string& message, const std::string& dmsCode) {
        return "<?xml version=\"1.0\"?><soapenv:Envelope "
               "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "xmlns:urn=\"urn:OloServiceIntf-IOloService\"><soapenv:Body><urn:nb_olo_setolo>"
               "<PcsXmlBericht>" +
               EscapeMarkup(message, false) + "</PcsXmlBericht><PcsDMScode>" + EscapeMarkup(dmsCode, false) +
               "</PcsDMScode></urn:nb_olo_setolo></soapenv:Body></soapenv:Envelope>";
    }

    std::filesystem::path Home() const { return home_; }
    std::string LogPath() const { return (home_ / "olo.log").string(); }
    std::string LogText() const {
        std::ifstream in(LogPath(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    TempDir temp_;
    const std::filesystem::path home_ = std::filesystem::path(temp_.Path()).parent_path();  // without '/'
};

// The value of the return element of a SOAP response; "" when there is none.
std::string ReturnText(const std::string& response);
inline std::string ReturnText(const TAnswer& answer) { return ReturnText(answer.body); }
// The faultstring of a SOAP fault; "" when there is none.
std::string FaultString(const std::string& response);
// How often text occurs in a log.
int Occurrences(const std::string& log, const std::string& text);

// A StUF-LVO message in a SOAP envelope, of the given function.
std::string OloMessage(const std::string& functie, const std::string& envelopePrefix = "soapenv");

}  // namespace fenk::test
