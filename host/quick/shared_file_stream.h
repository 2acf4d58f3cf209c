// The stream a preview handler reads a file through, opened so that the file
// manager can still rename or delete the file while it is shown.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_QUICK)
#error "host/quick is not visible from another host subsystem"
#endif

#include <windows.h>

#include <objidl.h>

namespace folvane {

// A read-only IStream over `path`, opened with read, write and delete
// sharing: the system's file stream cannot share delete, so a handler that
// keeps its stream would lock the file for as long as it is shown. Renamed
// or deleted meanwhile, the file stays readable through the stream. S_OK and
// a new reference in `*stream`, else the open's error.
HRESULT OpenSharedFileStream(const wchar_t* path, IStream** stream);

}  // namespace folvane
