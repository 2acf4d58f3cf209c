// The result codes a call given up by the host's watchdog leaves behind, and
// the way its limit is written for the user. Portable: the fallback text is
// composed from them without the Windows API.
#pragma once

#include <cstdint>
#include <string>

namespace folvane {

// A preview-handler call that overran HandlerCallMs (the system's "timeout"
// error as an HRESULT).
inline constexpr std::int32_t kHrHandlerCallTimedOut = static_cast<std::int32_t>(0x800705B4u);
// An Office automation call that overran OfficeCallMs (COM's own "call timed
// out" code, which no successful load ever leaves).
inline constexpr std::int32_t kHrOfficeCallTimedOut = static_cast<std::int32_t>(0x8001011Fu);
// A handler call given up because a newer file has waited SupersedeMs behind
// it: nothing is shown for the old file, the newer one is loaded instead.
inline constexpr std::int32_t kHrCallSuperseded = static_cast<std::int32_t>(0x800704C7u);
// A call given up because the host is closing.
inline constexpr std::int32_t kHrCallAbandonedForClose = static_cast<std::int32_t>(0x800703E3u);

// Whether a watched call ended with the host giving it up (no answer in
// time, or a CLOSE): what it called then gets no further call.
inline constexpr bool CallGivenUp(std::int32_t hr) {
    return hr == kHrOfficeCallTimedOut || hr == kHrCallAbandonedForClose;
}

// "8", "2.5": a limit in milliseconds as seconds, one decimal when needed.
std::wstring LimitInSeconds(std::int32_t ms);

}  // namespace folvane
