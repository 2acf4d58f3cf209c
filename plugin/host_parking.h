// Keeping a closed lister window's host, hidden, for the next lister window
// of this process ([Speed] KeepHostSeconds): one host at most.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "plugin/host_launcher.h"

namespace folvane {

// How long a host may take to answer PARK before it is closed instead.
inline constexpr DWORD kParkReplyWaitMs = 2000;

// ListCloseWindow, before the plug-in's window is destroyed: asks the host of
// `instance` (out of the registry) to park and keeps it, with a timer on this
// thread that ends it after KeepHostSeconds. Null when it is kept; otherwise
// the record comes back to be shut down as before: KeepHostSeconds=0, no
// channel, or a host that refused, ended or did not answer in time. A host
// parked before is ended.
std::unique_ptr<PluginInstance> ParkHost(std::unique_ptr<PluginInstance> instance, HINSTANCE module);

// ListLoadW, with `instance` in the registry and its window made: hands it
// the parked host and sends ADOPT with that window, then the light/dark state
// of the new lister (`dark`: its show flags' dark flag) when it differs from
// what the host was told, then the LOAD of `path`. False when no host was
// adopted; a parked host that started before Folvane.ini last changed, or
// that is gone, is ended here.
bool AdoptParkedHost(PluginInstance& instance, const std::wstring& path, bool dark);

// The window class of the keep timers goes with the module's code.
void UnregisterKeepTimerClass(HINSTANCE module);

}  // namespace folvane
