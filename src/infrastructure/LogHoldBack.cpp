#include "infrastructure/LogHoldBack.h"

#include "infrastructure/ServiceLog.h"

namespace fenk {

namespace {

thread_local TLogHoldBack* tCurrent = nullptr;

}  // namespace

TLogHoldBack::TLogHoldBack() : outer_(tCurrent) { tCurrent = this; }

TLogHoldBack::~TLogHoldBack() {
    tCurrent = outer_;
    for (const TLine& line : lines_) {
        try {
            TServiceLog::Instance().Write(line.level, line.source, line.text);
        } catch (...) {
            // The log cannot be written: the lines are lost, as they would have been.
        }
    }
}

void TLogHoldBack::Drop() { lines_.clear(); }

TLogHoldBack* TLogHoldBack::Current() { return tCurrent; }

void TLogHoldBack::Hold(int level, std::string_view source, std::string_view text) {
    lines_.push_back({level, std::string(source), std::string(text)});
}

}  // namespace fenk
