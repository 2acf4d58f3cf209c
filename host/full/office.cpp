// Placeholder until full mode lands: Office is never available.
#include "host/full/office.h"

#include "host/session.h"

namespace folvane {

HRESULT LoadWordFullSta(const std::wstring&) { return REGDB_E_CLASSNOTREG; }
HRESULT LoadExcelFullSta(const std::wstring&) { return REGDB_E_CLASSNOTREG; }
HRESULT LoadPowerPointFullSta(const std::wstring&) { return REGDB_E_CLASSNOTREG; }
void ShutdownOfficeApp(OfficeApp, bool) {}
void CloseWordDocument() {}
void CloseExcelWorkbook() {}
void ClosePowerPointPresentation() {}

void ShowStatusLabel(const std::wstring& text) {
    HostSession& s = Session();
    DestroyWindowAndFont(s.statusLabel, s.statusLabelFont);
    if (!s.renderWindow) return;
    RECT rc{};
    ::GetClientRect(s.renderWindow, &rc);
    s.statusLabel.reset(::CreateWindowExW(0, L"EDIT", text.c_str(),
                                          WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | ES_READONLY | ES_MULTILINE |
                                              ES_CENTER,
                                          0, 0, rc.right - rc.left, rc.bottom - rc.top, s.renderWindow, nullptr,
                                          ::GetModuleHandleW(nullptr), nullptr));
}

}  // namespace folvane
