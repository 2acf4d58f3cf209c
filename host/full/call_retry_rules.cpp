#include "host/full/call_retry_rules.h"

#include <algorithm>

namespace folvane {

std::int32_t RetryDelayMs(std::uint32_t elapsedMs, std::int32_t limitMs) {
    const std::int64_t grown = std::clamp<std::int64_t>(elapsedMs / 2, kRetryMinDelayMs, kRetryMaxDelayMs);
    if (limitMs <= 0) return static_cast<std::int32_t>(grown);
    const std::int64_t left = static_cast<std::int64_t>(limitMs) - elapsedMs;
    // A try squeezed into less than the shortest wait would only be turned away again.
    if (left < kRetryMinDelayMs) return -1;
    return static_cast<std::int32_t>(std::min(grown, left));
}

}  // namespace folvane
