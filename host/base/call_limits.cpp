/*
 * Turns a millisecond limit into seconds text through integer tenths, without floating point.
 */
#include "host/base/call_limits.h"

namespace folvane {

std::wstring LimitInSeconds(std::int32_t ms) {
    if (ms < 0) ms = 0;
    // Rounds half up: 2450 gives 25, 2449 gives 24.
    const std::int32_t tenths = (ms + 50) / 100;
    std::wstring text = std::to_wstring(tenths / 10);
    if (tenths % 10 != 0) text += L"." + std::to_wstring(tenths % 10);
    return text;
}

}  // namespace folvane
