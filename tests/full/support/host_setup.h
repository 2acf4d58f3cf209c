// The real plug-in and host in a folder of their own beside a Folvane.ini,
// loaded the way a file manager loads them, and what a test looks for in
// the windows they make.
#pragma once

#include <windows.h>

#include <cwchar>
#include <string>

#include "shared/win/handles.h"
#include "tests/full/support/full_rig.h"
#include "tests/win/support/bench_driver.h"
#include "tests/win/support/lister_exports.h"
#include "tests/win/support/test_support.h"

namespace folvane::test {

// The ".dotm" type is a Word file that nothing else in the prefix claims.
inline constexpr wchar_t kHandlerKey[] = L".dotm\\shellex\\{8895b1c6-b41f-4c1c-a562-0d564250836f}";

// The plug-in and the host copied beside their own Folvane.ini.
class HostSetup {
public:
    HostSetup(const FullRig& rig, const std::string& modeSection)
        : appData_(L"APPDATA", (rig.dir() / L"appdata").c_str()) {
        dir_ = rig.dir() / L"lister";
        ::CreateDirectoryW(dir_.c_str(), nullptr);
        const std::wstring plugin = std::wstring(L"\\") + kPluginFile;
        const std::wstring host = std::wstring(L"\\") + kHostFile;
        ok_ = ::CopyFileW((BinDirectory() + plugin).c_str(), (dir_ + plugin).c_str(), FALSE) &&
              ::CopyFileW((BinDirectory() + host).c_str(), (dir_ + host).c_str(), FALSE);
        log_ = dir_ + L"\\host.log";
        // The host ends with its lister window: these tests watch what its end
        // does to Office.
        WriteFileBytes(dir_ + L"\\Folvane.ini", "[Logging]\r\nLogPath=" + ToUtf8(log_) + "\r\n" +
                                                     EndingHostWithItsLister("[Mode]\r\n" + modeSection));
        registry_.SetDefault(kHandlerKey, L"{6B1D3A51-52C4-4C57-9E11-3F0C2A7D51FF}");
        if (!ok_) return;
        module_.reset(::LoadLibraryW((dir_ + plugin).c_str()));
        load_ = reinterpret_cast<ListLoadWFn>(::GetProcAddress(module_.get(), "ListLoadW"));
        next_ = reinterpret_cast<ListLoadNextWFn>(::GetProcAddress(module_.get(), "ListLoadNextW"));
        close_ = reinterpret_cast<ListCloseWindowFn>(::GetProcAddress(module_.get(), "ListCloseWindow"));
        ok_ = load_ && next_ && close_;
        if (ok_) view_.Bind(module_.get());
    }
    ~HostSetup() {
        Close();
        module_.reset();
    }
    bool ok() const { return ok_; }
    HWND Load(HWND pane, std::wstring path) {
        list_ = load_(pane, path.data(), 0);
        return list_;
    }
    int Next(HWND pane, std::wstring path) { return next_(pane, list_, path.data(), 0); }
    void Close() {
        if (list_) close_(list_);
        list_ = nullptr;
    }
    HWND list() const { return list_; }
    // What the file manager asks of the view on show.
    int Send(int command, int parameter) { return view_.send(list_, command, parameter); }
    int Search(std::wstring text, int flags) { return view_.searchW(list_, text.data(), flags); }
    int Print(std::wstring path) { return view_.printW(list_, path.data(), nullptr, 0, nullptr); }
    std::wstring LogText() const { return ReadUtf16File(log_); }

private:
    ScopedEnv appData_;  // no Folvane.ini there: the one beside the plug-in counts
    ScopedRegistry registry_{HKEY_CLASSES_ROOT};
    std::wstring dir_;
    std::wstring log_;
    UniqueModule module_;
    ListLoadWFn load_ = nullptr;
    ListLoadNextWFn next_ = nullptr;
    ListCloseWindowFn close_ = nullptr;
    HWND list_ = nullptr;
    bool ok_ = false;
    ListerExports view_;
};

// Word's window once it is the overlay: visible, a tool window.
inline HWND OverlayWindow(const wchar_t* captionPart = nullptr) {
    struct Search {
        const wchar_t* caption;
        HWND found;
    } search{captionPart, nullptr};
    struct Match {
        // A plain function: on x86 the callback must be stdcall, which a lambda is not.
        static BOOL CALLBACK Visit(HWND window, LPARAM param) {
            auto* s = reinterpret_cast<Search*>(param);
            wchar_t cls[64] = {}, caption[512] = {};
            if (!::GetClassNameW(window, cls, 64) || ::lstrcmpW(cls, L"OpusApp") != 0) return TRUE;
            if (!::IsWindowVisible(window) || !(::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW))
                return TRUE;
            ::GetWindowTextW(window, caption, 512);
            if (s->caption && !std::wcsstr(caption, s->caption)) return TRUE;
            s->found = window;
            return FALSE;
        }
    };
    ::EnumWindows(Match::Visit, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

inline HWND FindDescendant(HWND parent, const wchar_t* cls) {
    struct Search {
        const wchar_t* cls;
        HWND found;
    } search{cls, nullptr};
    struct Match {
        static BOOL CALLBACK Visit(HWND window, LPARAM param) {
            auto* s = reinterpret_cast<Search*>(param);
            wchar_t name[64] = {};
            ::GetClassNameW(window, name, 64);
            if (::lstrcmpiW(name, s->cls) != 0) return TRUE;
            s->found = window;
            return FALSE;
        }
    };
    ::EnumChildWindows(parent, Match::Visit, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

inline std::wstring Text(HWND window) {
    wchar_t text[128] = {};
    DWORD_PTR got = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXT, 128, reinterpret_cast<LPARAM>(text), SMTO_BLOCK, 2000, &got);
    return text;
}

}  // namespace folvane::test
