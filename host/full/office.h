// Full mode: Word, Excel and PowerPoint through late-bound automation.
#pragma once

#include <windows.h>

#include <string>

#include "shared/config.h"

namespace folvane {

HRESULT LoadWordFullSta(const std::wstring& path);
HRESULT LoadExcelFullSta(const std::wstring& path);
HRESULT LoadPowerPointFullSta(const std::wstring& path);

// Closes the document, detaches the overlay and, with quit, quits (when its
// window still lived and it is not a shared PowerPoint) and releases it.
void ShutdownOfficeApp(OfficeApp app, bool quit);

void CloseWordDocument();
void CloseExcelWorkbook();
void ClosePowerPointPresentation();

// The centred read-only label over the pane ("Preview is loading…" and others).
void ShowStatusLabel(const std::wstring& text);

}  // namespace folvane
