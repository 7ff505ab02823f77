#pragma once
// The invokable interface IOloService.
#include <string>

#include "web/SoapRegistry.h"

namespace fenk {

inline constexpr const char* kOloServiceInterface = "IOloService";
inline constexpr const char* kOloServiceUnit = "OloServiceIntf";

class IOloService : public platform::TInvokableObject {
public:
    // The message is taken over: it can be megabytes.
    virtual std::string nb_olo_setolo(std::string PcsXmlBericht, const std::string& PcsDMScode) = 0;
    virtual std::string nb_olo_getversie() = 0;
};

// Registers IOloService with empty namespace and action, so the registry forms
// its namespace "urn:OloServiceIntf-IOloService".
void RegisterIOloService(platform::TInvokableRegistry& registry);

}  // namespace fenk
