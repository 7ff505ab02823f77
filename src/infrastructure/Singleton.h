#pragma once
// Process-wide objects: obtaining one always yields the single instance.
namespace fenk {

class TSingleton {
public:
    TSingleton(const TSingleton&) = delete;
    TSingleton& operator=(const TSingleton&) = delete;

protected:
    TSingleton() = default;
    virtual ~TSingleton() = default;
};

// The single instance of T, made on first use (thread-safe).
template <class T>
T& Singleton() {
    static T instance;
    return instance;
}

}  // namespace fenk
