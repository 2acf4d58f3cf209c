// Keeping a host for the next lister window: PARK when the plug-in's window
// closes, ADOPT when a new one takes the host over.
#pragma once

namespace folvane {

// WM_HOST_PARK: every view goes (kept preview handlers stay loaded, Office
// goes as at CLOSE), the render window leaves the plug-in's window and hides,
// and the plug-in is answered kReplyParked. A load running inside a call into
// another process cannot have its views taken from under it: the host then
// closes instead, and the plug-in ends it as it ends any host.
void OnParkRequestSta();

// WM_HOST_ADOPT: the parked host moves its render window into the window the
// ADOPT named and shows the next LOAD there. Ignored unless parked.
void OnAdoptRequestSta();

}  // namespace folvane
