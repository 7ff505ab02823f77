#pragma once
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fenk {

// Appends whole lines to one file: open, append, close per line, so a file
// rotated away is never written to again.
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
    void AppendStamped(std::string_view text, const std::tm& local);

    std::string logFileName_;
    TClock clock_;
    std::optional<int> lastDay_;  // year * 1000 + day of the year of the last line written
};

}  // namespace fenk
