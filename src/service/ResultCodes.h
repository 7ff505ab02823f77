#pragma once
// The result codes nb_olo_setolo answers, with what each means to an operator.
#include <span>

namespace fenk {

struct TResultCodeInfo {
    int code;
    const char* meaning;
};

std::span<const TResultCodeInfo> KnownResultCodes();
bool IsKnownResultCode(int code);

}  // namespace fenk
