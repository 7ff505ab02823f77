#pragma once
#include <sys/types.h>

#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace fenk {

// Appends whole lines to one file, in the order of the AddLine calls, each line
// written when it is added. The file stays open between lines; before every
// write the file's name is looked up again (one stat), so a file renamed or
// removed, or a log folder replaced (log rotation), is never written to again:
// the next line goes to a new file of the name. Safe to call from several threads:
// one thread at a time writes, and it takes the lines the others queued meanwhile along in the same write, so
// writers never queue behind each other's system calls and no line waits for a
// call to end.
class TLogFile {
public:
    using TClock = std::function<std::time_t()>;  // the time of writing; tests set it

    explicit TLogFile(std::string fileName, TClock clock = {});
    ~TLogFile();  // writes the " terminated" line
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    const std::string& LogFileName() const { return logFileName_; }
    // "HH:NN:SS ! " + text + CR LF, with the text's control characters and line
    // separators escaped (EscapeControlCharacters), so no text can start a line
    // of its own. Creates the file with "Created New Log File" first; when the
    // day changed since the last line, a "Datum dd-mm-yyyy" line comes before
    // the text (after a new file's first line). When no other thread is
    // writing, the line is in the file when this returns, and a line that
    // cannot be written throws std::runtime_error naming the file; otherwise
    // the thread writing takes it along before its own AddLine returns (within
    // microseconds), so once every AddLine has returned every line is in the
    // file. A call never waits for another thread's write.
    void AddLine(std::string_view text);

private:
    // Under lock: writes what is queued, and what is queued meanwhile, until
    // nothing is left. Throws when a write fails; that write's lines are lost.
    void WriteQueued(std::unique_lock<std::mutex>& lock);
    // Only the writing thread: the file open under its name, opened or made anew.
    // Returns the text to put before the lines ("Created New Log File" for a new file).
    std::string EnsureOpen();

    std::string logFileName_;
    TClock clock_;

    std::mutex queueLock_;
    std::string queued_;    // stamped lines, CR LF ended, not yet written
    bool writing_ = false;  // a thread is in WriteQueued
    int lastDay_ = -1;      // year * 1000 + day of the year of the last line queued; -1 before the first

    // The open log file; closes it when it goes.
    class TOpenFile {
    public:
        TOpenFile() = default;
        explicit TOpenFile(int fd) : fd_(fd) {}
        ~TOpenFile() { Close(); }
        TOpenFile(TOpenFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
        TOpenFile& operator=(TOpenFile&& other) noexcept;
        int Get() const { return fd_; }
        explicit operator bool() const { return fd_ >= 0; }
        void Close() noexcept;

    private:
        int fd_ = -1;
    };

    // Only the writing thread touches these.
    std::string batch_;
    TOpenFile file_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace fenk
