// What the host's memory holds, for the soak: what its own code holds
// through new (counted by the host program's operator new and delete), the C
// runtime's heap (that, and whatever else allocates with malloc, Wine's own
// libraries among them) and the process heap (the system's, COM's and,
// under Wine, the state it keeps per surrogate).
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_DIAGNOSTICS)
#error "host/diagnostics is not visible from another host subsystem"
#endif

#include <cstddef>

namespace folvane {

// Kept by the host program's operator new and delete; safe before any
// static object is made and on any thread.
void CountAllocation(std::size_t bytes) noexcept;
void CountRelease(std::size_t bytes) noexcept;

// Walks both heaps (each under its lock, nothing allocated meanwhile) and
// logs one line: "HeapSummary: counted bytes=<n> blocks=<n> crt busy=<bytes>
// blocks=<n> committed=<bytes> process busy=... blocks=... committed=...
// same=<0|1>" (same=1: the C runtime allocates from the process heap).
// Only when the log is on: without a log nobody reads it and the walk is not
// worth its lock.
void LogHeapSummary();

}  // namespace folvane
