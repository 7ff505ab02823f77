/*
 * Counts the calls running inline under a mutex, so that no more than kInlineSlots run at once.
 */
#include "RequestRunner.h"

namespace fenk::host {

bool TRequestRunner::TakeInlineSlot() {
    std::lock_guard<std::mutex> guard(lock_);
    if (inlineRunning_ == kInlineSlots) return false;
    ++inlineRunning_;
    return true;
}

void TRequestRunner::ReturnInlineSlot() {
    std::lock_guard<std::mutex> guard(lock_);
    --inlineRunning_;
}

}  // namespace fenk::host
