/*
 * Keeps the list of interfaces that calls are matched against. An interface is registered first
 * and its class attached by name afterwards; lookups then hand out plain pointers. Entries are
 * separate heap objects and are not removed, so the pointers survive growth of the list. The lock
 * covers the list, not later reads through a pointer, so registration belongs before the first
 * call.
 */
#include "web/SoapRegistry.h"

#include <stdexcept>

#include "infrastructure/TextHelpers.h"

namespace fenk::platform {

const TOperationInfo* TInterfaceInfo::FindOperation(std::string_view name) const {
    // Two passes let an exact name win: with "Get" before "get", a search for "get" finds the
    // second.
    for (const auto& op : Operations)
        if (op.Name == name) return &op;
    for (const auto& op : Operations)
        if (SameText(op.Name, name)) return &op;
    return nullptr;
}

void TInvokableRegistry::RegisterInterface(TInterfaceInfo info) {
    if (info.Namespace.empty()) info.Namespace = "urn:" + info.UnitName + "-" + info.Name;
    std::lock_guard guard(lock_);
    interfaces_.push_back(std::make_unique<TInterfaceInfo>(std::move(info)));
}

void TInvokableRegistry::RegisterInvokableClass(std::string_view interfaceName, std::string className,
                                                std::function<std::unique_ptr<TInvokableObject>()> factory) {
    std::lock_guard guard(lock_);
    for (auto& info : interfaces_) {
        if (SameText(info->Name, interfaceName)) {
            info->ClassName = std::move(className);
            info->Factory = std::move(factory);
            return;
        }
    }
    throw std::logic_error("RegisterInvokableClass: interface " + std::string(interfaceName) +
                           " is not registered");
}

const TInterfaceInfo* TInvokableRegistry::FindBySoapAction(std::string_view soapAction) const {
    // "urn:U-I#Op", quoted or not, is cut to "urn:U-I"; without a '#' the whole text is compared.
    if (soapAction.size() >= 2 && soapAction.front() == '"' && soapAction.back() == '"')
        soapAction = soapAction.substr(1, soapAction.size() - 2);
    std::string_view ns = soapAction.substr(0, soapAction.find('#'));
    // An empty action, or one like "#Op", names no interface, which lets the caller try the path.
    if (ns.empty()) return nullptr;
    std::lock_guard guard(lock_);
    for (const auto& info : interfaces_)
        if (info->Namespace == ns) return info.get();
    return nullptr;
}

const TInterfaceInfo* TInvokableRegistry::FindByName(std::string_view name) const {
    std::lock_guard guard(lock_);
    for (const auto& info : interfaces_)
        if (SameText(info->Name, name)) return info.get();
    return nullptr;
}

std::vector<const TInterfaceInfo*> TInvokableRegistry::Interfaces() const {
    std::lock_guard guard(lock_);
    std::vector<const TInterfaceInfo*> list;
    for (const auto& info : interfaces_) list.push_back(info.get());
    return list;
}

std::unique_ptr<TInvokableObject> TInvokableRegistry::CreateInstance(const TInterfaceInfo& info) const {
    if (!info.Factory) throw std::runtime_error("No class is registered for interface " + info.Name);
    return info.Factory();
}

TInvokableRegistry& InvRegistry() {
    // Built on the first call, which C++ makes thread-safe.
    static TInvokableRegistry registry;
    return registry;
}

}  // namespace fenk::platform
