// When a call Office turned away as busy is tried again: the rule on its
// own, shared by the message filter and the retry on a returned rejection.
#pragma once

#include <cstdint>

namespace folvane {

// Milliseconds to wait before the next try of a call first made `elapsedMs`
// ago, or -1 to give it up. The wait grows with the time already spent (a
// modal dialog takes longer to go than a start-up), stays short enough for
// the document to show soon after Office is free, and never runs past
// `limitMs` (OfficeCallMs; 0 or less: no limit).
std::int32_t RetryDelayMs(std::uint32_t elapsedMs, std::int32_t limitMs);

inline constexpr std::int32_t kRetryMinDelayMs = 100;
inline constexpr std::int32_t kRetryMaxDelayMs = 500;

}  // namespace folvane
