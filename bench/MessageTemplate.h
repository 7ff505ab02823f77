#pragma once
// A request body with a number placeholder: every request gets its own
// application number, so no answer comes from duplicate detection.
#include <string>
#include <vector>

namespace fenk::bench {

class TMessageTemplate {
public:
    static constexpr const char* kPlaceholder = "@NR@";

    explicit TMessageTemplate(const std::string& text);

    // The body with every placeholder replaced by number (9 digits, zero-padded).
    std::string Render(long long number) const;

private:
    std::vector<std::string> pieces_;  // the text between the placeholders
};

}  // namespace fenk::bench
