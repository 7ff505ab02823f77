#pragma once
// The invokable registry: which interfaces the SOAP layer serves, their
// operations, and the class that implements each.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace fenk::platform {

// Base of every object the registry creates for a call.
class TInvokableObject {
public:
    virtual ~TInvokableObject() = default;
};

// Every parameter and every result is a string. Call owns the arguments and
// may move them on: a parameter can be megabytes.
struct TOperationInfo {
    std::string Name;
    std::vector<std::string> ParamNames;
    std::function<std::string(TInvokableObject&, std::vector<std::string>&)> Call;
};

struct TInterfaceInfo {
    std::string Name;       // e.g. "IOloService"
    std::string UnitName;   // e.g. "OloServiceIntf"
    std::string Namespace;  // "urn:" + unit + "-" + name unless given
    std::vector<TOperationInfo> Operations;
    std::string ClassName;
    std::function<std::unique_ptr<TInvokableObject>()> Factory;

    const TOperationInfo* FindOperation(std::string_view name) const;  // exact, then letter case ignored
    std::string SoapAction(const TOperationInfo& operation) const { return Namespace + "#" + operation.Name; }
};

class TInvokableRegistry {
public:
    // An empty namespace is formed as "urn:" + unit + "-" + interface name.
    void RegisterInterface(TInterfaceInfo info);
    void RegisterInvokableClass(std::string_view interfaceName, std::string className,
                                std::function<std::unique_ptr<TInvokableObject>()> factory);

    // The interface whose namespace equals the part of the SOAP action before '#'
    // (quotes dropped); nullptr when none.
    const TInterfaceInfo* FindBySoapAction(std::string_view soapAction) const;
    const TInterfaceInfo* FindByName(std::string_view name) const;  // letter case ignored
    std::vector<const TInterfaceInfo*> Interfaces() const;

    // A new implementing object. Constructions run side by side: a class whose
    // construction shares state guards that state itself. Throws when the
    // interface has no class.
    std::unique_ptr<TInvokableObject> CreateInstance(const TInterfaceInfo& info) const;

private:
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<TInterfaceInfo>> interfaces_;
};

// The registry of the process.
TInvokableRegistry& InvRegistry();

}  // namespace fenk::platform
