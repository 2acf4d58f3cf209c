// Finding the window of the Office application the host drives.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_FULL)
#error "host/full is not visible from another host subsystem"
#endif

#include <windows.h>

#include <oaidl.h>

#include <string>

#include "host/full/office_traits.h"

namespace folvane {

// First top-level window, in EnumWindows order, of exactly `windowClass` whose
// caption is the title of the document `caption` names (CaptionNamesDocument);
// any caption when null. Only windows of process `processId` unless it is 0.
HWND FindOfficeTopLevelWindow(const wchar_t* windowClass, const wchar_t* caption, unsigned long processId = 0);

// The window the application reports for itself into `*window` (null when
// it reports none or names no window), read through the Open calls' thread:
// kHrOfficeCallTimedOut or kHrCallAbandonedForClose when it did not answer.
HRESULT ReportedApplicationWindow(const OfficeTraits& traits, IDispatch* application, HWND* window);

// The application's window for the document `path` into `*found`: the one it
// reports, when that is a window of process `server`, else the one of
// `server` titled by the document's name; null when neither is found. With
// `server` 0 (a shared instance) only a reported window whose caption names
// the document. Fails as ReportedApplicationWindow does.
HRESULT FindApplicationWindow(const OfficeTraits& traits, IDispatch* application, const std::wstring& path,
                              unsigned long server, HWND* found);

// Whether `window`'s caption is the title of the document `path`.
bool WindowTitledByDocument(HWND window, const std::wstring& path);

// 0 when the window does not exist.
unsigned long WindowProcessId(HWND window);

}  // namespace folvane
