/*
 * Works out the pane's colours and font from the settings, the system's look and what the file
 * manager has said, and caches the result together with its brushes. Resolved computes it at the
 * first request and then hands out the cached state until ForgetPaneLookSta empties it. The
 * getters, the control colouring and the button drawing all read through that cache. The state is
 * static and has no lock, so these calls belong on one thread.
 */
#include "host/base/pane_look.h"

#include <cstdlib>
#include <optional>

#include "host/base/log.h"
#include "host/base/settings.h"

namespace folvane {

namespace {

PaneLookState& State() {
    static PaneLookState state;
    return state;
}

// What the file manager said of its look; empty until it says something.
std::optional<bool>& FileManagerDark() {
    // Kept outside PaneLookState, so that forgetting the look does not lose it.
    static std::optional<bool> dark;
    return dark;
}

bool AppsUseLightTheme() {
    DWORD value = 1;
    DWORD size = sizeof(value);
    // Missing (older systems, Wine): the light look they always had.
    if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                       L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return true;
    return value != 0;
}

FontChoice MessageFont() {
    NONCLIENTMETRICSW metrics{};
    // The system goes by this size to tell which layout of the structure it gets, so it must be
    // set before the call.
    metrics.cbSize = sizeof(metrics);
    if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) return {};
    const LOGFONTW& font = metrics.lfMessageFont;
    if (font.lfFaceName[0] == L'\0') return {};
    // A negative height measures the characters and a positive one the whole cell; the sign is
    // dropped for both.
    const int pixels = std::abs(font.lfHeight);
    // A height of -12 gives 12 * 72 / 96 = 9 points; a height of 0, which names no size, is taken
    // as 9 too.
    return FontChoice{font.lfFaceName, pixels == 0 ? 9 : ::MulDiv(pixels, 72, 96)};
}

const PaneLookState& Resolved() {
    PaneLookState& state = State();
    // A changed setting or system colour therefore shows only after the look has been forgotten.
    if (state.resolved) return state;
    const VisualsSettings& settings = Config().visuals;
    SystemLook system = ReadSystemLook();
    // ReadSystemLook asks only the system, so the file manager's word has to be added before the
    // look is resolved.
    system.fileManagerDark = FileManagerDark();
    state.look = ResolveLook(settings, system);
    state.background.reset(::CreateSolidBrush(state.look.background));
    state.buttonFace.reset(::CreateSolidBrush(state.look.buttonFace));
    state.resolved = true;
    state.appsUseLightTheme = system.appsUseLightTheme;
    return state;
}

}  // namespace

SystemLook ReadSystemLook() {
    SystemLook system;
    system.appsUseLightTheme = AppsUseLightTheme();
    system.windowColour = ::GetSysColor(COLOR_WINDOW);
    system.windowTextColour = ::GetSysColor(COLOR_WINDOWTEXT);
    system.messageFont = MessageFont();
    return system;
}

const Look& PaneLookSta() { return Resolved().look; }
HBRUSH PaneBackgroundBrushSta() { return Resolved().background.get(); }
HBRUSH PaneButtonFaceBrushSta() { return Resolved().buttonFace.get(); }

// The brushes go with the old state, so a handle fetched earlier must not be used after this.
void ForgetPaneLookSta() { State() = {}; }

namespace {

// Which statement decided Theme=auto, for the log.
const wchar_t* AutoSource(const PaneLookState& state) {
    if (const std::optional<bool>& fileManager = FileManagerDark())
        return *fileManager ? L" (file manager dark)" : L" (file manager light)";
    return state.appsUseLightTheme ? L" (apps light)" : L" (apps dark)";
}

}  // namespace

bool SetFileManagerDarkSta(bool dark) {
    // A copy, not a reference: PaneLookSta refers to the cached state, which is overwritten below,
    // and the look would then be compared with itself.
    const Look before = PaneLookSta();
    FileManagerDark() = dark;
    ResolvePaneLookSta();
    return !(PaneLookSta() == before);
}

void ResolvePaneLookSta() {
    ForgetPaneLookSta();
    const PaneLookState& state = Resolved();
    const VisualsSettings& settings = Config().visuals;
    HostLog(L"ResolvePaneLookSta: Theme=%ls%ls background=%ls text=%ls font='%ls',%d", ThemeWord(settings.theme),
            settings.theme == Theme::Auto ? AutoSource(state) : L"",
            HexColourText(state.look.background).c_str(), HexColourText(state.look.text).c_str(),
            state.look.font.face.c_str(), state.look.font.points);
}

// Serves as the answer to a control's colour message: the text colours go into the DC and the
// brush is the result. The cache keeps owning the brush, so the caller must not delete it.
LRESULT ColourControlSta(HDC dc) {
    const Look& look = PaneLookSta();
    ::SetTextColor(dc, look.text);
    ::SetBkColor(dc, look.background);
    return reinterpret_cast<LRESULT>(PaneBackgroundBrushSta());
}

bool LookFontFor(const Look& look, UINT dpi, LOGFONTW* font) {
    if (look.font.face.empty() || look.font.points <= 0) return false;
    *font = LOGFONTW{};
    // Negative, so that the size counts for the characters and not for the cell. 9 points at 144
    // dpi give -18; a dpi of 0 counts as 96 and gives -12.
    font->lfHeight = -::MulDiv(look.font.points, static_cast<int>(dpi == 0 ? 96 : dpi), 72);
    font->lfWeight = FW_NORMAL;
    font->lfCharSet = DEFAULT_CHARSET;
    font->lfQuality = CLEARTYPE_QUALITY;
    ::lstrcpynW(font->lfFaceName, look.font.face.c_str(), LF_FACESIZE);
    return true;
}

void DrawPaneButtonSta(const DRAWITEMSTRUCT& item) {
    const Look& look = PaneLookSta();
    const HDC dc = item.hDC;
    RECT rect = item.rcItem;
    ::FillRect(dc, &rect, PaneButtonFaceBrushSta());
    {
        const Unique<HBRUSH, detail::DeleteGdiObject> border(::CreateSolidBrush(look.text));
        if (border) ::FrameRect(dc, &rect, border.get());
    }
    // Moves only the caption of a pressed button, as the face and the border are already drawn.
    if (item.itemState & ODS_SELECTED) ::OffsetRect(&rect, 1, 1);
    wchar_t caption[64] = {};
    ::GetWindowTextW(item.hwndItem, caption, 64);
    // Null when the control was given no font; the DC then keeps the one it has.
    const HFONT font = reinterpret_cast<HFONT>(::SendMessageW(item.hwndItem, WM_GETFONT, 0, 0));
    const HGDIOBJ previousFont = font ? ::SelectObject(dc, font) : nullptr;
    const COLORREF previousColour = ::SetTextColor(dc, look.text);
    const int previousMode = ::SetBkMode(dc, TRANSPARENT);
    ::DrawTextW(dc, caption, -1, &rect, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
    ::SetBkMode(dc, previousMode);
    ::SetTextColor(dc, previousColour);
    // The DC belongs to the sender of the draw request, so mode, colour and font are all put back.
    if (previousFont) ::SelectObject(dc, previousFont);
}

}  // namespace folvane
