/*
 * Describes IOloService to the registry: each operation gets its name, its parameter names and a
 * function that turns the argument texts into a typed call on the object.
 */
#include "service/OloServiceInterface.h"

namespace fenk {

namespace {

// A cast to a reference throws std::bad_cast when the object is no IOloService, so callers have no
// null to check.
IOloService& AsOloService(platform::TInvokableObject& object) { return dynamic_cast<IOloService&>(object); }

}  // namespace

void RegisterIOloService(platform::TInvokableRegistry& registry) {
    platform::TInterfaceInfo info;
    info.Name = kOloServiceInterface;
    info.UnitName = kOloServiceUnit;
    info.Operations.push_back({"nb_olo_setolo",
                               {"PcsXmlBericht", "PcsDMScode"},
                               [](platform::TInvokableObject& object, std::vector<std::string>& args) {
                                   // The indexes follow the parameter names above: 0 is the
                                   // message, 1 the DMS code. The first is moved out, so args no
                                   // longer holds the message afterwards; at() throws when an
                                   // argument is missing.
                                   return AsOloService(object).nb_olo_setolo(std::move(args.at(0)),
                                                                             args.at(1));
                               }});
    info.Operations.push_back({"nb_olo_getversie", {}, [](platform::TInvokableObject& object, const auto&) {
                                   return AsOloService(object).nb_olo_getversie();
                               }});
    registry.RegisterInterface(std::move(info));
}

}  // namespace fenk
