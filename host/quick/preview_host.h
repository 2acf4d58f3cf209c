// Quick mode: the file type's preview handler, activated out of process and
// drawing into the render window.
#pragma once

#include <windows.h>

#include <string>

namespace folvane {

// Shows `path` (the path in use, a junction alias when one was made) through
// its preview handler. S_OK when shown; else the failing step's code.
HRESULT TryLoadHandlerSta(const std::wstring& path);

// Removes the fallback panel and the active preview.
void UnloadPreviewSta();

}  // namespace folvane
