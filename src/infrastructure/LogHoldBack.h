#pragma once
// Log lines held back while a piece of work runs whose lines count only when
// its result is kept (an attempt that may be abandoned and made again).
#include <string>
#include <string_view>
#include <vector>

namespace fenk {

// While one lives, the service log lines its thread writes (at the levels the
// log writes) are held instead of written. When it ends they are written in
// their order, unless Drop() forgot them first. Holds nest: an inner hold
// hands its lines to the outer one.
class TLogHoldBack {
public:
    TLogHoldBack();
    ~TLogHoldBack();  // writes what is held; a failing write is lost, never raised
    TLogHoldBack(const TLogHoldBack&) = delete;
    TLogHoldBack& operator=(const TLogHoldBack&) = delete;

    // Forgets the lines held so far; lines written afterwards are held again.
    void Drop();

    // The innermost hold of this thread, nullptr when none is active.
    static TLogHoldBack* Current();
    void Hold(int level, std::string_view source, std::string_view text);

private:
    struct TLine {
        int level;
        std::string source;
        std::string text;
    };
    std::vector<TLine> lines_;
    TLogHoldBack* outer_;
};

}  // namespace fenk
