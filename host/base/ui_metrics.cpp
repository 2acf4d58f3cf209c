/*
 * Makes fonts and sizes for the host's controls by scaling values given at 96 dpi.
 */
#include "host/base/ui_metrics.h"

namespace folvane {

void DestroyWindowAndFont(UniqueWindow& window, UniqueFont& font) {
    // The window goes first, since it may use the font as long as it exists.
    window.reset();
    font.reset();
}

UniqueFont SetUiFont(HWND window, int heightAt96, UINT dpi, int weight, DWORD outputPrecision) {
    // The negative height asks for character height, not cell height: 14 at 144 dpi gives -21.
    UniqueFont font(::CreateFontW(-::MulDiv(heightAt96, static_cast<int>(dpi), 96), 0, 0, 0, weight, FALSE, FALSE,
                                  FALSE, DEFAULT_CHARSET, outputPrecision, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                                  DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI"));
    if (font) ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
    return font;
}

UINT DpiForWindowOr96(HWND window) {
    // GetDpiForWindow gives 0 for an invalid window, which then counts as 96 too.
    const UINT dpi = window ? ::GetDpiForWindow(window) : 0;
    return dpi == 0 ? 96 : dpi;
}

int ScaleForWindow(HWND window, int value) { return ::MulDiv(value, static_cast<int>(DpiForWindowOr96(window)), 96); }

}  // namespace folvane
