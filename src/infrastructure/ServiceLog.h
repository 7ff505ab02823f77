#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "infrastructure/LogFile.h"
#include "infrastructure/Singleton.h"

namespace fenk {

// The service log, shared by every request of the process.
// Its own lines carry the source "TvelLog": log source names are fixed texts that readers of the log
// match; they never follow a class name.
class TServiceLog : public TSingleton {
public:
    static TServiceLog& Instance() { return Singleton<TServiceLog>(); }

    // hidePersonalData ([Log] VerbergPersoonsgegevens) masks personal data in
    // every text written (MaskPersonalData); switching it off says so in a
    // level-1 line.
    void Configure(const std::string& fileName, int level, bool hidePersonalData = true);
    void Write(int level, std::string_view source, std::string_view text);
    int Level() const { return level_.load(); }
    std::string FileName() const;  // empty while the log was never switched on

    // Tests only: back to the state at module load.
    void ResetForTests();

private:
    friend TServiceLog& Singleton<TServiceLog>();
    TServiceLog() = default;

    std::shared_ptr<TLogFile> File() const;

    // Guards logFile_ only; lines are written outside it (TLogFile is thread-safe),
    // so requests do not queue behind each other's log writes.
    mutable std::mutex lock_;
    std::shared_ptr<TLogFile> logFile_;
    std::atomic<int> level_{0};
    std::atomic<bool> hidePersonalData_{true};
};

// Shorthand for TServiceLog::Instance().Write.
inline void LogWrite(int level, std::string_view source, std::string_view text) {
    TServiceLog::Instance().Write(level, source, text);
}

}  // namespace fenk
