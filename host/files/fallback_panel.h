// The text panel that explains why nothing could be shown.
#pragma once

#include <windows.h>

#include <string>

namespace folvane {

bool ShowFallbackSta(const std::wstring& path, HRESULT hr);
void DestroyFallbackPanel();
void PlaceUnblockButton(int width, int height);
// Paints the owner-drawn unblock button (WM_DRAWITEM of the render window).
void DrawUnblockButton(const DRAWITEMSTRUCT& item);

// The panel's text for `path` after a load that ended with `hr`.
std::wstring BuildFallbackText(const std::wstring& path, HRESULT hr);
// Local time as "YYYY-MM-DD hh:mm:ss"; "(not set)" for zero, "(?)" when it
// cannot be converted.
std::wstring FormatFileTime(const FILETIME& time);

// The configured FontFamily, else the first installed fixed-pitch candidate,
// else "Courier New".
std::wstring ChooseFallbackFace();
// The panel's font for `dpi` (0 counts as 96); null when it cannot be made.
HFONT CreateFallbackFont(UINT dpi);

}  // namespace folvane
