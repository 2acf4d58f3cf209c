// The host's own Office instance kept running, out of sight and off the
// pane, for a while after its document was left, so that the next document
// of that application does not pay for a new start ([Speed]
// KeepOfficeSeconds).
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_FULL)
#error "host/full is not visible from another host subsystem"
#endif

#include "host/full/full_state.h"
#include "shared/config.h"

namespace folvane {

// From LetGoOfOfficeSta, with `taken` out of the record, its document
// closed and no document left in it: true when it was put back into the
// record to wait for the next document (only an instance the host started,
// whose process runs, while KeepOfficeSeconds allows and the host is not
// closing). An instance kept before keeps its first deadline.
bool KeepOfficeForReuseSta(OfficeApp app, OfficeSession& taken);

// Whether `app`'s instance waits for its next document and may go on
// waiting: a shutdown that is not the host's close leaves it as it is.
bool OfficeKeptSta(OfficeApp app);

// Whether `app`'s instance, about to be let go, may be kept for the next
// document (the host's own, KeepOfficeSeconds above 0, the host not
// closing); whether it is depends on what it holds then.
bool OfficeMayBeKeptSta(OfficeApp app);

// Why no instance may wait for a next document now (the host is closing, or
// parked: its lister window has gone), or null when one may.
const wchar_t* WhyNothingIsKeptSta();

// Before a document of `app` is opened: a kept instance becomes the load's,
// unless its process ended, its window does not answer, the person has taken
// it over or it holds documents that are not the host's; it is then let go
// (by the usual rules) and the load starts a new one.
void TakeKeptOfficeSta(OfficeApp app);

// The keep timer's pass (also run by tests): a kept instance whose process
// ended is released, one the person has taken over (a window of it on show
// other than the host's overlay out of sight, or that one no longer where
// and as the host left it) is handed back, one whose window waiting out of
// sight is gone or whose time ran out is let go as at any other end.
void CheckKeptOfficeSta();

}  // namespace folvane
