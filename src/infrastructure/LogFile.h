#pragma once
#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace fenk {

// Appends whole lines to one file: open, append, close per line, so a file
// rotated away is never written to again. Safe to call from several threads:
// a line is one O_APPEND write, so lines never mix, and only creating the file
// and the day's first line take a lock, so writers do not queue behind each
// other's system calls.
class TLogFile {
public:
    using TClock = std::function<std::time_t()>;  // the time of writing; tests set it

    explicit TLogFile(std::string fileName, TClock clock = {});
    ~TLogFile();  // writes the " terminated" line
    const std::string& LogFileName() const { return logFileName_; }
    // "HH:NN:SS ! " + text + CR LF, with the text's control characters and line
    // separators escaped (EscapeControlCharacters), so no text can start a line
    // of its own. Creates the file with "Created New Log File" first; when the
    // day changed since the last line, a "Datum dd-mm-yyyy" line comes before
    // the text (after a new file's first line). Throws std::runtime_error naming
    // the file when it cannot be written.
    void AddLine(std::string_view text);

private:
    // With the file missing or a new day: under the lock, the file's first line
    // or the date line, then the line.
    void AddLineStartingFileOrDay(const std::string& line, int day, const std::tm& local);

    std::string logFileName_;
    TClock clock_;
    std::mutex startLock_;
    // year * 1000 + day of the year of the last line written; -1 before the first.
    // Stored after the date line is written, so a writer that sees the day has it above its line.
    std::atomic<int> lastDay_{-1};
};

}  // namespace fenk
