/*
 * Turns what a quick-mode test run left behind into lists that can be compared, and creates the
 * window it renders into. Journal text goes through ReadJournal, which keeps complete, well-formed
 * lines, and then CallsOf; log messages go through LoadLines. IndexOf works on either resulting
 * list. The window class is registered on the first CreateTestWindow call and reused afterwards.
 */
#include "tests/quick/quick_test_support.h"

#include <cstdio>
#include <cwchar>

namespace folvane::quicktest {

std::vector<JournalEntry> ReadJournal(const std::wstring& path) {
    std::vector<JournalEntry> entries;
    if (!test::FileExists(path)) return entries;
    const std::wstring text = test::FromUtf8(test::ReadFileBytes(path));
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) break;  // a line still being written
        const std::wstring line = text.substr(start, end - start);
        start = end + 1;
        JournalEntry e;
        wchar_t cls[128] = {};
        int consumed = 0;
        // swscanf does not count %n, hence four fields and a separate check of consumed, the
        // offset of the event. For "5 pid=7 obj=1 Foo Load x" it is 18, which leaves "Load x" with
        // its inner space. The width 127 keeps room in cls for the terminator.
        if (std::swscanf(line.c_str(), L"%llu pid=%lu obj=%lu %127ls %n", &e.time, &e.pid, &e.obj, cls, &consumed) <
                4 ||
            consumed <= 0)
            continue;
        e.cls = cls;
        e.event = line.substr(static_cast<std::size_t>(consumed));
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<std::wstring> CallsOf(const std::vector<JournalEntry>& entries) {
    std::vector<std::wstring> calls;
    for (const JournalEntry& e : entries)
        if (e.event.rfind(L"QI ", 0) != 0) calls.push_back(e.Text());
    return calls;
}

std::vector<std::wstring> LoadLines(const std::vector<std::wstring>& messages) {
    std::vector<std::wstring> lines;
    for (const std::wstring& m : messages)
        if (m.rfind(L"TryLoadHandlerSta: ", 0) == 0 || m.rfind(L"  ", 0) == 0) lines.push_back(m);
    return lines;
}

// -1 is below every real position, so make sure a line was found before comparing its position
// with another.
int IndexOf(const std::vector<std::wstring>& lines, const std::wstring& text) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == text) return static_cast<int>(i);
    return -1;
}

std::wstring RigDirectory() {
    // The ".." steps are resolved as text, without checking that the folder exists:
    // C:\b\tests\quick gives C:\b\preview_rig.
    const std::wstring relative = test::ProgramDirectory() + L"\\..\\..\\preview_rig";
    wchar_t full[MAX_PATH * 2] = {};
    ::GetFullPathNameW(relative.c_str(), MAX_PATH * 2, full, nullptr);
    return full;
}

namespace {
LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The class has no background brush, so the white is painted here; returning 1 tells Windows
    // the background is done.
    if (message == WM_ERASEBKGND) {
        RECT client{};
        ::GetClientRect(window, &client);
        ::FillRect(reinterpret_cast<HDC>(wParam), &client, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
        return 1;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}
}  // namespace

HWND CreateTestWindow(int width, int height) {
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = TestWindowProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"FolvaneQuickTestRender";
        ::RegisterClassW(&wc);
        registered = true;
    }
    // A frameless popup needs no extra room, but a framed style would make left and top negative,
    // hence the subtractions below.
    RECT outer{0, 0, width, height};
    const DWORD style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN;
    ::AdjustWindowRectEx(&outer, style, FALSE, WS_EX_TOPMOST);
    return ::CreateWindowExW(WS_EX_TOPMOST, L"FolvaneQuickTestRender", L"quick test", style, 20, 20,
                             outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                             ::GetModuleHandleW(nullptr), nullptr);
}

std::wstring HandleText(HWND window) {
    wchar_t text[64] = {};
    std::swprintf(text, 64, L"0x%p", static_cast<void*>(window));
    return text;
}

}  // namespace folvane::quicktest
