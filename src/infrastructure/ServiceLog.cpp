/*
 * Decides which lines reach the log file and in what form. Configure sets the level and the
 * masking and opens the file; Write filters by level, gives the line to a hold-back if one is
 * current, and otherwise masks and appends it. Level and masking are atomics, so a line that is
 * filtered out takes no lock.
 */
#include "infrastructure/ServiceLog.h"

#include <filesystem>

#include "infrastructure/DateTime.h"
#include "infrastructure/LogHoldBack.h"
#include "infrastructure/PersonalDataMask.h"

namespace fenk {

namespace {

// Log source names are fixed texts that readers of the log match; they never follow a class name.
constexpr const char* kSource = "TvelLog";

bool DirectoryOfFileExists(const std::string& fileName) {
    // A bare file name such as "a.log" has an empty parent path and so counts as having no
    // directory.
    const std::filesystem::path directory = std::filesystem::path(fileName).parent_path();
    std::error_code error;
    return !directory.empty() && std::filesystem::is_directory(directory, error);
}

std::string LogLine(std::string_view source, std::string_view text) {
    std::string line(source);
    line += " - ";
    line += text;
    return line;
}

constexpr const char* kUnmaskedNotice =
    "VerbergPersoonsgegevens=F: persoonsgegevens worden onverkort gelogd (alleen voor debuggen)";

}  // namespace

void TServiceLog::Configure(const std::string& fileName, int level, bool hidePersonalData) {
    // A negative level writes nothing, the same as 0.
    level_.store(level < 0 ? 0 : level);
    // The exchange yields the previous setting, which tells below whether masking is being
    // switched off just now.
    const bool wasHiding = hidePersonalData_.exchange(hidePersonalData);
    if (level <= 0) return;
    if (!DirectoryOfFileExists(fileName)) {
        level_.store(0);
        return;
    }
    // The first switch-on fixes the file; the lock makes it happen once when two callers meet.
    std::lock_guard<std::mutex> guard(lock_);
    const bool starting = !logFile_;
    if (starting) {
        logFile_ = std::make_shared<TLogFile>(fileName);
        logFile_->AddLine(LogLine(kSource, "DEBUGGER ON " + TDateTime::Today().ToDateText()));
        logFile_->AddLine(LogLine(kSource, ""));
    }
    if (!hidePersonalData && (starting || wasHiding)) logFile_->AddLine(LogLine(kSource, kUnmaskedNotice));
}

void TServiceLog::Write(int level, std::string_view source, std::string_view text) {
    const int configured = level_.load();
    // Level 0 is tested by itself, since a line of level 0 would pass the comparison 0 > 0.
    if (configured == 0 || level > configured) return;
    if (TLogHoldBack* hold = TLogHoldBack::Current()) {
        hold->Hold(level, source, text);
        return;
    }
    const auto file = File();
    // Configure raises the level before it makes the file, so a line can arrive in between; it is
    // dropped.
    if (!file) return;
    if (hidePersonalData_.load()) {
        file->AddLine(LogLine(source, MaskPersonalData(text)));
    } else {
        file->AddLine(LogLine(source, text));
    }
}

// The returned copy shares ownership, so the file stays alive during a write even if logFile_ is
// reset meanwhile.
std::shared_ptr<TLogFile> TServiceLog::File() const {
    std::lock_guard<std::mutex> guard(lock_);
    return logFile_;
}

std::string TServiceLog::FileName() const {
    std::lock_guard<std::mutex> guard(lock_);
    return logFile_ ? logFile_->LogFileName() : std::string();
}

void TServiceLog::ResetForTests() {
    std::lock_guard<std::mutex> guard(lock_);
    logFile_.reset();
    level_.store(0);
    hidePersonalData_.store(true);
}

}  // namespace fenk
