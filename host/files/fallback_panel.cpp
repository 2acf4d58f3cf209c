/*
 * Shows a text panel in the render window, and over it an unblock button when the file carries a
 * blocking download mark. ShowFallbackSta tears down the previous panel, creates a read-only edit
 * control, fills it with the text BuildFallbackText gathers facts for, and records the identity of
 * the file the button refers to. UnblockShownFileSta later compares that record with the file as
 * it is then, and removes the mark only on a match. One PanelState record holds the windows, fonts
 * and identity between calls. The copy, select, scroll and find functions keep no state of their
 * own: they ask the edit control each time.
 */
#include "host/files/fallback_panel.h"

#include <cstdint>
#include <optional>

#include "host/base/key_forwarding.h"
#include "host/base/log.h"
#include "host/base/messages.h"
#include "host/base/office_app.h"
#include "host/base/session.h"
#include "host/base/settings.h"
#include "host/base/status_label.h"
#include "host/base/ui_metrics.h"
#include "host/files/fallback_panel_internal.h"
#include "host/files/fallback_text.h"
#include "host/files/long_path.h"
#include "host/files/text_search.h"
#include "host/files/zone_mark.h"
#include "shared/win/handles.h"

namespace folvane {

namespace {

using UniqueBrush = Unique<HBRUSH, detail::DeleteGdiObject>;

constexpr COLORREF kButtonFace = RGB(160, 32, 32);
constexpr COLORREF kButtonPressed = RGB(112, 16, 16);
constexpr COLORREF kButtonBorder = RGB(80, 8, 8);
// Includes the terminator; a longer caption would be cut by GetWindowTextW, not overrun the
// buffer.
constexpr int kButtonTextCapacity = 256;

// Preferred in this order; the first one installed wins.
constexpr const wchar_t* kFaceCandidates[] = {L"Aptos Mono", L"Consolas", L"Cascadia Mono", L"Lucida Console"};
// Returned without asking whether it is installed; if it is missing, CreateFontW still yields the
// closest match the system has.
constexpr const wchar_t* kLastResortFace = L"Courier New";

// Called back for a matching font only, so the first call already answers the question; returning
// 0 ends the enumeration there.
int CALLBACK StopAtFirstFace(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

bool FaceInstalled(const wchar_t* face) {
    const ScreenDc screen;
    // Without a screen device context every candidate counts as missing, and ChooseFallbackFace
    // ends at the last resort.
    if (!screen) return false;
    LOGFONTW query{};
    // With a face name set, DEFAULT_CHARSET matches the face in whatever character set it has, so
    // the answer does not depend on the system's language.
    query.lfCharSet = DEFAULT_CHARSET;
    // Copies at most LF_FACESIZE - 1 characters and always terminates, so a long name is cut and
    // not written past the field.
    lstrcpynW(query.lfFaceName, face, LF_FACESIZE);
    bool found = false;
    ::EnumFontFamiliesExW(screen.get(), &query, StopAtFirstFace, reinterpret_cast<LPARAM>(&found), 0);
    return found;
}

UINT RenderDpi() { return DpiForWindowOr96(Session().renderWindow); }

// The volume serial and file index tell which file it is; the size and write time tell whether
// that file was rewritten in place. Windows returns the 64-bit values as two 32-bit halves: index
// high 1 and low 5 become 0x100000005. The widening cast must come before the shift, or the high
// half would be lost.
std::optional<FileIdentity> IdentityOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) return std::nullopt;
    FileIdentity id;
    id.volumeSerial = info.dwVolumeSerialNumber;
    id.fileIndex = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    id.lastWrite = (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                   info.ftLastWriteTime.dwLowDateTime;
    return id;
}

// Attributes only: opens even a file someone else holds exclusively, and
// leaves it free to be renamed or replaced.
std::optional<FileIdentity> ReadFileIdentity(const std::wstring& path) {
    UniqueFile file(::CreateFileW(ToExtendedLengthPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    return IdentityOf(file.get());
}

// Opened for reading and not shared for deletion: while held, no one renames
// the file away or puts another file in its place, so the file compared is
// the one whose mark goes.
UniqueFile HoldFileName(const std::wstring& path) {
    return UniqueFile(::CreateFileW(ToExtendedLengthPath(path).c_str(), FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
}

// The mark stays: the panel says why above its text, and the button, which
// would only be refused again, goes.
void RefuseUnblockSta(FileSameness why) {
    PanelState& panel = FallbackPanelState();
    // The button window goes before the font it draws with, and the recorded identity goes with
    // the button, as nothing is left to compare it for.
    panel.unblockButton.reset();
    panel.unblockButtonFont.reset();
    panel.shownFile.reset();
    if (!panel.fallbackPanel) return;
    const int length = ::GetWindowTextLengthW(panel.fallbackPanel.get());
    // One character more than the length, for the terminator GetWindowTextW writes. It returns the
    // count without the terminator, and the resize cuts to that: length 10 gives a buffer of 11
    // and a text of 10.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(panel.fallbackPanel.get(), text.data(), static_cast<int>(text.size()))));
    ::SetWindowTextW(panel.fallbackPanel.get(), WithUnblockRefused(text, why).c_str());
}

}  // namespace

// Built on first use and shared by everything in this file. Access to its members is not locked,
// and a window can be destroyed only by the thread that created it, so callers stay on that one
// thread.
PanelState& FallbackPanelState() {
    static PanelState state;
    return state;
}

std::wstring ChooseFallbackFace() {
    const std::wstring& configured = Config().fontFamily;
    // A configured family is taken as it is, with no check that it is installed; only the built-in
    // candidates are probed.
    if (!configured.empty()) return configured;
    for (const wchar_t* face : kFaceCandidates) {
        if (FaceInstalled(face)) return face;
    }
    return kLastResortFace;
}

// The caller owns the returned font and must delete it; ShowFallbackSta hands it to PanelState for
// that.
HFONT CreateFallbackFont(UINT dpi) {
    // The scaling would read 0 as 96 by itself; setting it here makes the log show the dpi in
    // effect.
    if (dpi == 0) dpi = 96;
    const int fontSize = Config().fontSize;
    const int pixels = FallbackFontPixelHeight(fontSize, dpi);
    const std::wstring face = ChooseFallbackFace();
    HostLog(L"  CreateFallbackFont: family='%ls' size=%dpt dpi=%u", face.c_str(), fontSize, dpi);
    // A negative height asks for the height of the characters, a positive one for the whole cell
    // with its internal leading. Size 12 at 144 dpi is passed as -18.
    return ::CreateFontW(-pixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS,
                         CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, FIXED_PITCH | FF_MODERN, face.c_str());
}

std::wstring FormatFileTime(const FILETIME& time) {
    // Zero is a valid FILETIME, the start of 1601, and would otherwise be printed as a real date.
    if (time.dwLowDateTime == 0 && time.dwHighDateTime == 0) return L"(not set)";
    FILETIME local{};
    SYSTEMTIME fields{};
    // A time beyond the calendar's range would wrap into a plausible date when
    // shifted to a zone east of UTC: it must be valid before the shift.
    if (!::FileTimeToSystemTime(&time, &fields)) return L"(?)";
    if (!::FileTimeToLocalFileTime(&time, &local) || !::FileTimeToSystemTime(&local, &fields)) return L"(?)";
    return FormatTimeFields(fields.wYear, fields.wMonth, fields.wDay, fields.wHour, fields.wMinute, fields.wSecond);
}

// Does all the reading from the system, then leaves the wording to ComposeFallbackText, which
// works from the collected facts alone.
std::wstring BuildFallbackText(const std::wstring& path, HRESULT hr) {
    FallbackFacts facts;
    facts.path = path;
    facts.hr = static_cast<std::int32_t>(hr);
    // The mark is looked up at the path behind an alias, while the name, size and times shown
    // belong to the path as given.
    facts.mark = ReadZoneMark(RealPathOfAlias(path));
    facts.app = OfficeAppFromPath(path);
    facts.appMode = Config().ModeOf(facts.app);
    facts.handlerCallMs = Config().handlerCallMs;
    facts.officeCallMs = Config().officeCallMs;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // Asks for the attributes by name, without a read handle on the file. The size and times are
    // filled only on success; attributesRead tells the composer which half of the facts to print.
    if (::GetFileAttributesExW(ToExtendedLengthPath(path).c_str(), GetFileExInfoStandard, &data)) {
        facts.attributesRead = true;
        facts.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        facts.modified = FormatFileTime(data.ftLastWriteTime);
        facts.created = FormatFileTime(data.ftCreationTime);
        facts.accessed = FormatFileTime(data.ftLastAccessTime);
    } else {
        // Read straight after the failing call, before another API call can replace the error
        // code.
        facts.attributesError = ::GetLastError();
    }
    return ComposeFallbackText(facts);
}

// Returns true once the text control exists, even if the button could not be made. The old panel
// and the status label go before the first check, so after a false return no panel is left.
bool ShowFallbackSta(const std::wstring& path, HRESULT hr) {
    HostSession& s = Session();
    PanelState& panel = FallbackPanelState();
    DestroyFallbackPanelSta();
    RemoveStatusLabelSta();
    if (!s.renderWindow) return false;

    RECT client{};
    ::GetClientRect(s.renderWindow, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    const ZoneMark mark = ReadZoneMark(RealPathOfAlias(path));
    const bool blocked = IsBlockingMark(mark);
    const UINT dpi = RenderDpi();
    HINSTANCE instance = ::GetModuleHandleW(nullptr);

    // For a child window the menu argument carries the control's id. With neither WS_HSCROLL nor
    // ES_AUTOHSCROLL the control wraps long lines at its width. WS_CLIPSIBLINGS here and on the
    // button keeps the two overlapping siblings from painting over each other.
    panel.fallbackPanel.reset(::CreateWindowExW(0, L"EDIT", L"",
                                                WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_VSCROLL | ES_READONLY |
                                                    ES_AUTOVSCROLL | ES_MULTILINE,
                                                0, 0, width, height, s.renderWindow,
                                                reinterpret_cast<HMENU>(INT_PTR{kFallbackPanelId}), instance, nullptr));
    if (!panel.fallbackPanel) {
        HostLog(L"  ShowFallbackSta: CreateWindowEx(EDIT) failed err=%lu", ::GetLastError());
        return false;
    }
    // WM_SETFONT does not hand over ownership, so the font is kept in the panel state for as long
    // as the control uses it. If it is null, the control keeps the system font.
    panel.fallbackFont.reset(CreateFallbackFont(dpi));
    if (panel.fallbackFont)
        ::SendMessageW(panel.fallbackPanel.get(), WM_SETFONT, reinterpret_cast<WPARAM>(panel.fallbackFont.get()), TRUE);
    const std::wstring text = BuildFallbackText(path, hr);
    ::SetWindowTextW(panel.fallbackPanel.get(), text.c_str());
    ForwardKeysOfControlSta(panel.fallbackPanel.get());

    if (blocked) {
        // Created with no size, since PlaceUnblockButtonSta finds the button through the panel
        // state and can size it only once it is stored there. BS_OWNERDRAW makes the render window
        // receive WM_DRAWITEM, which DrawUnblockButtonSta answers.
        panel.unblockButton.reset(::CreateWindowExW(0, L"BUTTON", L"Unblock this file",
                                                    WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | BS_OWNERDRAW, 0, 0, 0, 0,
                                                    s.renderWindow, reinterpret_cast<HMENU>(INT_PTR{kUnblockButtonId}),
                                                    instance, nullptr));
        if (panel.unblockButton) {
            // The baseline for UnblockShownFileSta, taken while the panel is being shown; it stays
            // empty when the file cannot be opened for its attributes.
            panel.shownFile = ReadFileIdentity(RealPathOfAlias(path));
            panel.unblockButtonFont = SetUiFont(panel.unblockButton.get(), 11, dpi, FW_BOLD);
            ForwardKeysOfControlSta(panel.unblockButton.get());
            PlaceUnblockButtonSta(width, height);
            if (mark.problem != ZoneMarkProblem::None)
                HostLog(L"  ShowFallbackSta: download mark unreadable (%ls), Unblock button shown",
                        DescribeZoneMarkProblem(mark).c_str());
            else
                HostLog(L"  ShowFallbackSta: MOTW detected (ZoneId=%d), Unblock button shown", mark.zoneId);
        } else {
            HostLog(L"  ShowFallbackSta: MOTW detected but Button CreateWindowEx failed err=%lu", ::GetLastError());
        }
    }

    ::RedrawWindow(s.renderWindow, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN);
    HostLog(L"  ShowFallbackSta: displayed fallback UI (hr=0x%08lX)", static_cast<unsigned long>(hr));
    return true;
}

// The move assignment runs through the members in declaration order, so each window is destroyed
// before its font. Reordering the fields of PanelState would change that. Calling it with no panel
// up changes nothing.
void DestroyFallbackPanelSta() {
    // The button first: the panel's text control lies under it.
    FallbackPanelState() = {};
}

UnblockResult UnblockShownFileSta(const std::wstring& path) {
    const UniqueFile held = HoldFileName(path);
    // Saved at once, because the comparison below may make calls that overwrite the last error.
    const DWORD holdError = held ? ERROR_SUCCESS : ::GetLastError();
    // Either side may be empty: the record when nothing could be read at show time, the current
    // identity when the file cannot be opened or queried now.
    const FileSameness sameness =
        CompareFileIdentity(FallbackPanelState().shownFile, held ? IdentityOf(held.get()) : std::nullopt);
    if (sameness != FileSameness::Same) {
        if (!held) HostLog(L"  UnblockShownFileSta: '%ls' could not be opened err=%lu", path.c_str(), holdError);
        RefuseUnblockSta(sameness);
        return {UnblockOutcome::FileChanged, sameness};
    }
    // The handle is still held during the removal: the result is built before the locals are
    // destroyed. Closing it earlier would let another file take the name between comparison and
    // removal.
    return {RemoveZoneMark(path) ? UnblockOutcome::Removed : UnblockOutcome::RemoveFailed, FileSameness::Same};
}

void PlaceUnblockButtonSta(int width, int height) {
    const PanelState& panel = FallbackPanelState();
    if (!panel.unblockButton) return;
    // The null insert-after argument below equals HWND_TOP, which lifts the button above the text
    // control. A new child window starts at the bottom of the z-order, so adding SWP_NOZORDER
    // would leave it hidden under the text. SWP_NOACTIVATE keeps a resize from activating it.
    const PanelRect rect = UnblockButtonRect(width, height, RenderDpi());
    ::SetWindowPos(panel.unblockButton.get(), nullptr, rect.left, rect.top, rect.width, rect.height, SWP_NOACTIVATE);
}

void DrawUnblockButtonSta(const DRAWITEMSTRUCT& item) {
    HDC dc = item.hDC;
    RECT rect = item.rcItem;
    {
        // The brushes live only in this block. The fill covers the whole rectangle, so the border
        // has to be drawn after it.
        UniqueBrush fill(::CreateSolidBrush((item.itemState & ODS_SELECTED) ? kButtonPressed : kButtonFace));
        if (fill) ::FillRect(dc, &rect, fill.get());
        UniqueBrush border(::CreateSolidBrush(kButtonBorder));
        if (border) ::FrameRect(dc, &rect, border.get());
    }
    wchar_t caption[kButtonTextCapacity] = {};
    ::GetWindowTextW(item.hwndItem, caption, kButtonTextCapacity);
    // Null when the control uses the system font; the text is then drawn in the font already
    // selected in the device context.
    HFONT font = reinterpret_cast<HFONT>(::SendMessageW(item.hwndItem, WM_GETFONT, 0, 0));
    std::optional<SelectedObject> selectedFont;
    if (font) selectedFont.emplace(dc, font);
    // The device context is lent for the duration of the message, so its text colour and
    // background mode are put back after the caption is drawn.
    const COLORREF previousColor = ::SetTextColor(dc, RGB(255, 255, 255));
    const int previousMode = ::SetBkMode(dc, TRANSPARENT);
    ::DrawTextW(dc, caption, -1, &rect, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    ::SetBkMode(dc, previousMode);
    ::SetTextColor(dc, previousColor);
    if (item.itemState & ODS_FOCUS) {
        // A copy, inset by 3 pixels to stay inside the border. DrawFocusRect works by XOR, so a
        // second call on the same spot would erase it; the fill above gives it a fresh ground on
        // each paint.
        RECT focus = rect;
        ::InflateRect(&focus, -3, -3);
        ::DrawFocusRect(dc, &focus);
    }
}

// ---- what the file manager asks of the panel ----

namespace {

HWND PanelWindow() { return FallbackPanelState().fallbackPanel.get(); }

struct EditSelection {
    DWORD start = 0;
    DWORD end = 0;
};

// Takes the positions through pointers because the message's return value packs them into 16 bits
// each, too few for offsets above 65535.
EditSelection SelectionOf(HWND edit) {
    EditSelection selection;
    ::SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&selection.start),
                   reinterpret_cast<LPARAM>(&selection.end));
    return selection;
}

// Returns an empty string for an empty control or a failed call. Line breaks count as two
// characters, CR and LF, just as in the control's selection positions.
std::wstring TextOf(HWND edit) {
    const int length = ::GetWindowTextLengthW(edit);
    std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
    const int copied = ::GetWindowTextW(edit, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
    return text;
}

}  // namespace

bool CopyFromPanelSta() {
    const HWND panel = PanelWindow();
    if (!panel) return false;
    const EditSelection selection = SelectionOf(panel);
    // Equal ends mean a bare caret. WM_COPY would then copy nothing, yet the function would report
    // success.
    if (selection.start == selection.end) {
        HostLog(L"  CopyFromPanelSta: nothing selected");
        return false;
    }
    ::SendMessageW(panel, WM_COPY, 0, 0);
    HostLog(L"  CopyFromPanelSta: copied %lu characters", static_cast<unsigned long>(selection.end - selection.start));
    return true;
}

bool SelectAllInPanelSta() {
    const HWND panel = PanelWindow();
    if (!panel) return false;
    ::SendMessageW(panel, EM_SETSEL, 0, -1);
    return true;
}

// Percent is clamped to 0..100 and mapped onto the line indices, where wrapped lines count as
// lines. With 41 lines, 50 percent gives MulDiv(40, 50, 100) = 20.
bool ScrollPanelSta(int percent) {
    const HWND panel = PanelWindow();
    if (!panel) return false;
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    const LRESULT lines = ::SendMessageW(panel, EM_GETLINECOUNT, 0, 0);
    const LRESULT first = ::SendMessageW(panel, EM_GETFIRSTVISIBLELINE, 0, 0);
    const LRESULT target = lines > 1 ? MulDiv(static_cast<int>(lines - 1), percent, 100) : 0;
    ::SendMessageW(panel, EM_LINESCROLL, 0, static_cast<LPARAM>(target - first));
    HostLog(L"  ScrollPanelSta: %d%% -> line %ld of %ld", percent, static_cast<long>(target), static_cast<long>(lines));
    return true;
}

bool FindInPanelSta(const std::wstring& text, int flags) {
    const HWND panel = PanelWindow();
    if (!panel) return false;
    const EditSelection selection = SelectionOf(panel);
    // The offsets found in the copied text serve directly as selection positions, as both count CR
    // and LF. The new selection is then the starting point handed to the next search. EM_SETSEL
    // does not scroll by itself, so EM_SCROLLCARET has to follow it.
    const std::optional<TextSpan> found = FindInText(TextOf(panel), text, selection.start, selection.end, flags);
    if (!found) {
        HostLog(L"  FindInPanelSta: '%ls' not found (flags %d)", text.c_str(), flags);
        return false;
    }
    ::SendMessageW(panel, EM_SETSEL, static_cast<WPARAM>(found->start),
                   static_cast<LPARAM>(found->start + found->length));
    ::SendMessageW(panel, EM_SCROLLCARET, 0, 0);
    HostLog(L"  FindInPanelSta: '%ls' at %lu", text.c_str(), static_cast<unsigned long>(found->start));
    return true;
}

}  // namespace folvane
