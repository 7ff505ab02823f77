/*
 * Holds the module type and sub-kind of the process in one shared instance, and offers the letter
 * and key column lookups both for given numbers and for the stored ones. Until SetModuleType is
 * called the type is 0, for which the letter is a space and the key column empty.
 */
#pragma once
#include <atomic>
#include <string>

#include "infrastructure/Singleton.h"

namespace fenk {

// The module this service is: environmental permits.
inline constexpr unsigned char kModuleTypeOmgevingsvergunning = 14;

// Which application module the process serves (14: environmental permits).
class TApplicationContext : public TSingleton {
public:
    static TApplicationContext& Instance() { return Singleton<TApplicationContext>(); }

    unsigned char ModuleType() const { return moduleType_.load(); }
    void SetModuleType(unsigned char type) { moduleType_.store(type); }
    unsigned char ModuleSubKind() const { return moduleSubKind_.load(); }

    static std::string ModuleLetter(int moduleType);
    std::string ModuleLetter() const { return ModuleLetter(ModuleType()); }
    static std::string ModuleKeyColumn(int moduleType, int subKind);
    std::string ModuleKeyColumn() const { return ModuleKeyColumn(ModuleType(), ModuleSubKind()); }

private:
    // The constructor is private, so only this function can create the instance.
    friend TApplicationContext& Singleton<TApplicationContext>();
    TApplicationContext() = default;
    // Atomic, so one thread can set it while others read.
    std::atomic<unsigned char> moduleType_{0};
    std::atomic<unsigned char> moduleSubKind_{0};
};

}  // namespace fenk
