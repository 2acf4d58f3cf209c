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

}  // namespace folvane
