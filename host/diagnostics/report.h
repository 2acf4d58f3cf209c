// The report of installed preview handlers and per-extension assignments,
// written once per host start when ReportPath is set.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_DIAGNOSTICS)
#error "host/diagnostics is not visible from another host subsystem"
#endif

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "host/diagnostics/report_layout.h"
#include "shared/win/handles.h"

namespace folvane {

// What one scan needs, copied when it is set up: the thread never reads the
// host's configuration, and the host can ask it to stop between keys.
struct ReportJob {
    std::wstring reportPath;
    std::atomic<bool> stop{false};
};

// Thread routine: below-normal priority, writes the report of `job` (a
// ReportJob* that outlives the thread; null: one made from Config()),
// returns 0. Does not initialise COM.
DWORD WINAPI AvailableHandlersThread(void* job);

// Writes the report at job.reportPath through a ".tmp" file moved over it;
// does nothing when the path is empty. A stop request ends the scan before
// anything is written and leaves the previous report alone. Every outcome
// goes to the log.
void WriteAvailableHandlersReport(const ReportJob& job);
// The same for Config().reportPath.
void WriteAvailableHandlersReport();

// The report's thread of one host: started once, when the host has answered
// its first LOAD (the scan must not compete with the first preview), and
// stopped and waited for before the host ends.
class AvailableHandlersReport {
public:
    // Copies the path; an empty one makes Start do nothing.
    explicit AvailableHandlersReport(std::wstring reportPath);
    ~AvailableHandlersReport();
    AvailableHandlersReport(const AvailableHandlersReport&) = delete;
    AvailableHandlersReport& operator=(const AvailableHandlersReport&) = delete;

    // Starts the thread the first time it is called with a path set; true
    // when a thread was started by this call.
    bool Start();
    // Asks the thread to stop and waits up to `waitMs` for it. True when no
    // thread runs any more. A thread that overran keeps its job, which is
    // then never freed, so it cannot read freed memory.
    bool Stop(DWORD waitMs);

private:
    std::unique_ptr<ReportJob> job_;
    UniqueHandle thread_;
    bool startTried_ = false;
};

}  // namespace folvane
