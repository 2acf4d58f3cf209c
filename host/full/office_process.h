// Which Office process is the host's: the processes running, the program
// registered as a class's local server, the process an activation started,
// and the job that ends it with the host.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_FULL)
#error "host/full is not visible from another host subsystem"
#endif

#include <windows.h>

#include <string>
#include <vector>

#include "host/full/office_process_rules.h"
#include "shared/config.h"
#include "shared/win/handles.h"

namespace folvane {

// The processes running now: their ids, and with their programs' file names.
std::vector<unsigned long> RunningProcessIds();
std::vector<RunningProcess> RunningProcesses();
// File name of the program registered as the class's local server, from
// either registry view; empty when none is registered.
std::wstring RegisteredServerImage(const CLSID& clsid);

// The processes running, and when that was asked.
struct ProcessSnapshot {
    std::vector<unsigned long> ids;
    FILETIME taken{};
};
ProcessSnapshot SnapshotProcesses();

// The process the activation of `app` started since `before`, into *server
// and opened into *process; false (logged) when the host would be driving a
// process it did not start, or one created before the activation under an
// id that was reused. A shared PowerPoint that was running already is the
// one exception (no process then).
bool IdentifyStartedServer(OfficeApp app, const CLSID& clsid, const ProcessSnapshot& before, bool shared,
                           unsigned long* server, UniqueHandle* process);

// Puts the process into the job that ends it with the host; logged.
void AssignOfficeProcessToJobSta(HANDLE process, unsigned long processId);
// The job no longer ends its processes with the host (a process cannot
// leave a job): for an instance that holds the person's documents; logged.
void LetOfficeProcessesOutliveHost();
// The same for `job`, from any thread; false (logged) when it failed.
bool LetJobProcessesOutliveHost(HANDLE job);

}  // namespace folvane
