#include "infrastructure/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "infrastructure/TextHelpers.h"

namespace fenk {

namespace {

constexpr char kSeparatorChar = '!';
constexpr const char* kApplicationTitle = "fenkserver";

std::string TimeOfDay(const std::tm& local) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return buffer;
}

std::string DateLine(const std::tm& local) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "Datum %02d-%02d-%04d", local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900);
    return buffer;
}

[[noreturn]] void ThrowIoError(const std::string& fileName, int error) {
    throw std::runtime_error("cannot write log file " + fileName + ": " + std::strerror(error));
}

bool FileExists(const std::string& fileName) {
    struct stat info {};
    return ::stat(fileName.c_str(), &info) == 0;
}

void WriteWhole(int fd, const std::string& fileName, const std::string& line) {
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            ThrowIoError(fileName, error);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) ThrowIoError(fileName, errno);
}

// -1 with errno set when the file is not there (or cannot be opened).
int OpenForAppend(const std::string& fileName) {
    return ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
}

// One write per line with O_APPEND, so a line lands whole at the end of the file.
void AppendToFile(const std::string& fileName, const std::string& line) {
    const int fd = OpenForAppend(fileName);
    if (fd < 0) ThrowIoError(fileName, errno);
    WriteWhole(fd, fileName, line);
}

std::string Stamped(std::string_view text, const std::tm& local) {
    std::string line = TimeOfDay(local);
    line += ' ';
    line += kSeparatorChar;
    line += ' ';
    line += EscapeControlCharacters(text);
    line += "\r\n";
    return line;
}

void CreateEmptyFile(const std::string& fileName) {
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) ThrowIoError(fileName, errno);
    ::close(fd);
}

}  // namespace

TLogFile::TLogFile(std::string fileName, TClock clock)
    : logFileName_(std::move(fileName)), clock_(std::move(clock)) {}

TLogFile::~TLogFile() {
    try {
        AddLine(std::string(kApplicationTitle) + " terminated");
    } catch (...) {
        // The last line is a courtesy; a destructor must not fail over it.
    }
}

void TLogFile::AddLine(std::string_view text) {
    const std::time_t now = clock_ ? clock_() : std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int day = local.tm_year * 1000 + local.tm_yday;
    const std::string line = Stamped(text, local);
    if (lastDay_.load(std::memory_order_acquire) == day) {
        const int fd = OpenForAppend(logFileName_);
        if (fd >= 0) return WriteWhole(fd, logFileName_, line);
        if (errno != ENOENT) ThrowIoError(logFileName_, errno);
    }
    AddLineStartingFileOrDay(line, day, local);
}

void TLogFile::AddLineStartingFileOrDay(const std::string& line, int day, const std::tm& local) {
    std::lock_guard<std::mutex> guard(startLock_);
    if (!FileExists(logFileName_)) {
        CreateEmptyFile(logFileName_);
        AppendToFile(logFileName_, Stamped("Created New Log File", local));
    }
    const int lastDay = lastDay_.load(std::memory_order_relaxed);
    if (lastDay != -1 && lastDay != day) AppendToFile(logFileName_, Stamped(DateLine(local), local));
    lastDay_.store(day, std::memory_order_release);
    AppendToFile(logFileName_, line);
}

}  // namespace fenk
