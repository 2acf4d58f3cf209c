// What the host's heaps hold, for the soak: the C runtime's heap carries
// every allocation of the host's own code (new, malloc, the standard
// containers); the process heap carries the system's, among them COM's and,
// under Wine, the state it keeps per surrogate.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_DIAGNOSTICS)
#error "host/diagnostics is not visible from another host subsystem"
#endif

namespace folvane {

// Walks both heaps (each under its lock, nothing allocated meanwhile) and
// logs one line: "HeapSummary: own busy=<bytes> blocks=<n> committed=<bytes>
// process busy=... blocks=... committed=... same=<0|1>" (same=1: the C
// runtime allocates from the process heap, so the two cannot be told apart).
// Only when the log is on: without a log nobody reads it and the walk is not
// worth its lock.
void LogHeapSummary();

}  // namespace folvane
