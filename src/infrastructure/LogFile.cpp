#include "infrastructure/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "infrastructure/TextHelpers.h"

namespace fenk {

namespace {

constexpr char kSeparatorChar = '!';
constexpr const char* kApplicationTitle = "fenkserver";
// A batch buffer that grew past this (whole messages at level 7) is given back after its write.
constexpr std::size_t kKeptBatchBytes = 1 << 20;

// localtime_r once per second and thread: it takes glibc's time-zone lock.
std::tm LocalTime(std::time_t now) {
    thread_local std::time_t convertedAt = -1;
    thread_local std::tm converted{};
    if (now != convertedAt) {
        localtime_r(&now, &converted);
        convertedAt = now;
    }
    return converted;
}

void AppendTwoDigits(std::string& out, int value) {
    out += static_cast<char>('0' + value / 10 % 10);
    out += static_cast<char>('0' + value % 10);
}

// "HH:NN:SS ! " + text + CR LF.
void AppendStamped(std::string& out, std::string_view text, const std::tm& local) {
    AppendTwoDigits(out, local.tm_hour);
    out += ':';
    AppendTwoDigits(out, local.tm_min);
    out += ':';
    AppendTwoDigits(out, local.tm_sec);
    out += ' ';
    out += kSeparatorChar;
    out += ' ';
    out += text;
    out += "\r\n";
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

void WriteWhole(int fd, const std::string& fileName, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ThrowIoError(fileName, errno);
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace

TLogFile::TOpenFile& TLogFile::TOpenFile::operator=(TOpenFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void TLogFile::TOpenFile::Close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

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
    const std::string escaped = EscapeControlCharacters(text);
    std::unique_lock<std::mutex> lock(queueLock_);
    // Read under the lock, so that the stamps and date lines keep the lines' order.
    const std::tm local = LocalTime(clock_ ? clock_() : std::time(nullptr));
    const int day = local.tm_year * 1000 + local.tm_yday;
    if (lastDay_ != -1 && lastDay_ != day) AppendStamped(queued_, DateLine(local), local);
    lastDay_ = day;
    AppendStamped(queued_, escaped, local);
    if (writing_) return;  // the writing thread takes it along
    WriteQueued(lock);
}

// A failed write is reported to the thread that made it, after the lines
// queued meanwhile have been tried too: none is left waiting for a next line.
void TLogFile::WriteQueued(std::unique_lock<std::mutex>& lock) {
    writing_ = true;
    std::exception_ptr firstFailure;
    while (!queued_.empty()) {
        batch_.swap(queued_);
        lock.unlock();
        std::exception_ptr failure;
        try {
            const std::string start = EnsureOpen();
            if (!start.empty()) batch_.insert(0, start);
            WriteWhole(file_.Get(), logFileName_, batch_);
        } catch (...) {
            failure = std::current_exception();
            file_.Close();
        }
        batch_.clear();
        if (batch_.capacity() > kKeptBatchBytes) batch_.shrink_to_fit();
        lock.lock();
        if (failure && !firstFailure) firstFailure = failure;
    }
    writing_ = false;
    if (firstFailure) std::rethrow_exception(firstFailure);
}

std::string TLogFile::EnsureOpen() {
    struct stat named {};
    if (file_ && ::stat(logFileName_.c_str(), &named) == 0 && named.st_dev == device_ &&
        named.st_ino == inode_)
        return {};
    file_.Close();
    std::string start;
    int fd = ::open(logFileName_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(logFileName_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            AppendStamped(start, "Created New Log File", LocalTime(clock_ ? clock_() : std::time(nullptr)));
        } else if (errno == EEXIST) {  // made by someone else meanwhile (logrotate's "create")
            fd = ::open(logFileName_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        }
    }
    if (fd < 0) ThrowIoError(logFileName_, errno);
    TOpenFile opened(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) ThrowIoError(logFileName_, errno);
    file_ = std::move(opened);
    device_ = info.st_dev;
    inode_ = info.st_ino;
    return start;
}

}  // namespace fenk
