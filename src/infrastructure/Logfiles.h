#pragma once
#include <string>
#include <string_view>

namespace fenk {

// Appends whole lines to one file: open, append, close per line.
class TLogFile {
public:
    explicit TLogFile(std::string fileName) : logFileName_(std::move(fileName)) {}
    ~TLogFile();  // writes the " terminated" line
    const std::string& LogFileName() const { return logFileName_; }
    // "HH:NN:SS ! " + text + CR LF; creates the file with "Created New Log File"
    // first. Throws std::runtime_error naming the file when it cannot be written.
    void AddLine(std::string_view text);

private:
    std::string logFileName_;
};

}  // namespace fenk
