// Full mode shares Office with the person at the keyboard: their documents
// in the host's instance, their running instance, their settings and
// windows, and an Office that is busy. Driven in-process against the
// stand-ins; the host must act only on what is provably its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "host/base/office_app.h"
#include "host/base/settings.h"
#include "host/full/full_state.h"
#include "host/full/office.h"
#include "host/full/office_window.h"
#include "tests/full/support/full_rig.h"
#include "tests/win/support/test_support.h"

using namespace folvane;
using namespace folvane::test;

namespace {

bool InJob(unsigned long pid) {
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
    BOOL inJob = FALSE;
    return process && FullModeState().officeJob && ::IsProcessInJob(process.get(), FullModeState().officeJob.get(), &inJob) && inJob;
}

bool Has(const std::vector<std::wstring>& texts, const std::wstring& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool AnyStartsWith(const std::vector<std::wstring>& texts, const std::wstring& prefix) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::wstring& text) { return text.compare(0, prefix.size(), prefix) == 0; });
}

// The host ends the way every host ends: each application shut down, then
// its job closed (a killed host gets only the second).
void EndHost() {
    for (OfficeApp app : kOfficeApps) ShutdownOfficeAppSta(app, true);
    FullModeState().officeJob.reset();
}

struct PersonsDocumentCase {
    const char* name;
    OfficeApp app;
    const wchar_t* windowClass;
    const wchar_t* file;
    OfficeApp next;  // the type browsed to afterwards
    const wchar_t* nextFile;
    const wchar_t* defaultAlerts;  // DisplayAlerts as Office starts
};

class FullPersonsDocument : public ::testing::TestWithParam<PersonsDocumentCase> {};

// The person opens a document of their own in the instance the host
// started (Office hands it the running one). Browsing to another type and
// the host's end must close only the host's document, never quit, put back
// what the host changed, and leave the process running past the job.
TEST_P(FullPersonsDocument, OutlivesBrowsingAwayAndTheHostUntouched) {
    const PersonsDocumentCase& c = GetParam();
    FullRig rig;
    ASSERT_EQ(LoadOfficeFullSta(c.app, rig.MakeFile(c.file)), S_OK);
    const HWND window = FullModeState().Office(c.app)->overlayWindow;
    const unsigned long pid = WindowPid(window);
    ASSERT_NE(pid, 0u);
    ::PostMessageW(window, kStandinPersonOpens, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return !rig.JournalStartingWith(L"person opens ").empty(); }));

    ASSERT_EQ(LoadOfficeFullSta(c.next, rig.MakeFile(c.nextFile)), S_OK) << "browsing to another type";
    EndHost();

    const std::vector<std::wstring> texts = rig.TextsOf(pid);
    EXPECT_FALSE(Has(texts, L"Application.Quit call")) << rig.Story(pid);
    EXPECT_TRUE(rig.JournalStartingWith(L"lost work ").empty()) << rig.Story(pid);
    EXPECT_FALSE(ProcessEnds(pid, 2000)) << "the person's document went with the process\n" << rig.Story(pid);
    EXPECT_TRUE(AnyStartsWith(texts, L"Application.")) << "no call reached the instance";
    EXPECT_EQ(rig.Settings(pid, c.windowClass).rfind(std::wstring(L"settings DisplayAlerts=") + c.defaultAlerts +
                                                            L" AutomationSecurity=I4(1) ",
                                                        0),
              0u)
        << "what the host changed application-wide was not put back\n"
        << rig.Story(pid);
    // The window is a window of the application again, not a borderless
    // topmost tool window.
    const HWND own = StandinWindow(pid, c.windowClass);
    ASSERT_TRUE(own);
    const LONG_PTR exStyle = ::GetWindowLongPtrW(own, GWL_EXSTYLE);
    EXPECT_FALSE(exStyle & (WS_EX_TOOLWINDOW | WS_EX_TOPMOST)) << std::hex << exStyle;
    EXPECT_EQ(::GetWindowLongPtrW(own, GWL_STYLE) & WS_CAPTION, static_cast<LONG_PTR>(WS_CAPTION));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullPersonsDocument,
    ::testing::Values(PersonsDocumentCase{"Word", OfficeApp::Word, L"OpusApp", L"a.docx", OfficeApp::Excel, L"b.xlsx",
                                          L"I4(-1)"},
                      PersonsDocumentCase{"Excel", OfficeApp::Excel, L"XLMAIN", L"a.xlsx", OfficeApp::PowerPoint,
                                          L"b.pptx", L"BOOL(-1)"},
                      PersonsDocumentCase{"PowerPoint", OfficeApp::PowerPoint, L"PPTFrameClass", L"a.pptx",
                                          OfficeApp::Word, L"b.docx", L"I4(2)"}),
    [](const ::testing::TestParamInfo<PersonsDocumentCase>& info) { return std::string(info.param.name); });

// A PowerPoint the person runs is shared, as PowerPoint serves every client
// from one process: the host changes none of its settings and gives its
// window back as it found it.
TEST(FullSharedPowerPoint, KeepsThePersonsSettingsAndWindow) {
    FullRig rig;
    ManualStandin person(L"powerpoint", L"/caption \"Talk.pptx - PowerPoint\"");
    const HWND theirs = person.AwaitWindow(L"PPTFrameClass");
    ASSERT_TRUE(theirs) << "the person's window never showed";
    const WindowLook before = WindowLook::Of(theirs);
    LoadOfficeFullSta(OfficeApp::PowerPoint, rig.MakeFile(L"deck.pptx"));
    ASSERT_TRUE(FullModeState().powerPoint.shared || !FullModeState().powerPoint.application);
    EndHost();

    const std::vector<std::wstring> texts = rig.TextsOf(person.pid());
    for (const wchar_t* setting : {L"Application.DisplayAlerts put", L"Application.AutomationSecurity put"})
        EXPECT_FALSE(AnyStartsWith(texts, setting)) << ToUtf8(setting) << "\n" << rig.Story(person.pid());
    EXPECT_FALSE(Has(texts, L"Application.Quit call"));
    EXPECT_TRUE(ProcessAlive(person.pid()));
    EXPECT_TRUE(WindowLook::Of(theirs) == before) << "the person's window was left changed";
}

LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// Another lister's overlay: a PowerPoint frame showing another presentation.
class OtherListersOverlay {
public:
    OtherListersOverlay() {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = PlainWindowProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"PPTFrameClass";
        ::RegisterClassExW(&wc);
        window_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, L"PPTFrameClass", L"Plan.pptx - PowerPoint", WS_POPUP, 600, 300,
                                    300, 200, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        ::ShowWindow(window_, SW_SHOWNOACTIVATE);
    }
    ~OtherListersOverlay() { ::DestroyWindow(window_); }
    OtherListersOverlay(const OtherListersOverlay&) = delete;
    OtherListersOverlay& operator=(const OtherListersOverlay&) = delete;
    HWND window() const { return window_; }

private:
    HWND window_ = nullptr;
};

// A shared PowerPoint's Application.HWND may name a window that does not
// show the host's presentation (here: another lister's overlay). Only a
// window whose caption names the document is taken.
TEST(FullSharedPowerPoint, TakesOnlyAWindowThatShowsTheDocument) {
    FullRig rig(L"hwnd-other-process");
    OtherListersOverlay other;
    ASSERT_TRUE(other.window());
    ManualStandin person(L"powerpoint");
    ASSERT_TRUE(person.AwaitWindow(L"PPTFrameClass"));
    const WindowLook before = WindowLook::Of(other.window());
    LoadOfficeFullSta(OfficeApp::PowerPoint, rig.MakeFile(L"deck.pptx"));
    EXPECT_NE(FullModeState().powerPoint.overlayWindow, other.window());
    EXPECT_TRUE(WindowLook::Of(other.window()) == before) << "the other lister's window was moved or restyled";
    EndHost();
}

struct IdentityCase {
    const char* name;
    const wchar_t* behaviour;
};

class FullOfficeIdentity : public ::testing::TestWithParam<IdentityCase> {};

// An instance left running by another program answers the activation while
// the person starts Word with a letter of their own: the one new process
// with Word's image is the person's. The host must not take it for its own
// (no job, no termination when the Open hangs), nor quit the instance that
// answered, which it did not start either.
TEST_P(FullOfficeIdentity, ANewProcessThatIsNotTheServerIsNeverTakenForIt) {
    const IdentityCase& c = GetParam();
    FullRig rig(c.behaviour);
    ManualStandin served(L"word", L"/serve");
    ASSERT_TRUE(served.AwaitWindow(L"OpusApp"));
    const int callMs = Config().officeCallMs;
    Config().officeCallMs = 2000;
    LoadOfficeFullSta(OfficeApp::Word, rig.MakeFile(L"a.docx"));
    Config().officeCallMs = callMs;

    const std::vector<std::wstring> started = rig.JournalStartingWith(L"person starts pid=");
    ASSERT_EQ(started.size(), 1u) << rig.Story(served.pid());
    const unsigned long person = std::wcstoul(started.front().c_str() + 18, nullptr, 10);
    ASSERT_NE(person, 0u);
    EXPECT_FALSE(InJob(person)) << "the person's Word was put into the host's job";
    EXPECT_TRUE(ProcessAlive(person)) << "the person's Word was ended";
    EndHost();
    EXPECT_TRUE(ProcessAlive(person)) << "the person's Word ended with the host";
    EXPECT_FALSE(Has(rig.TextsOf(served.pid()), L"Application.Quit call"))
        << "the instance another program runs was quit";
}

INSTANTIATE_TEST_SUITE_P(Cases, FullOfficeIdentity,
                         ::testing::Values(IdentityCase{"Opens", L"person-starts-on-create"},
                                           IdentityCase{"OpenHangs", L"person-starts-on-create,open-hangs"}),
                         [](const ::testing::TestParamInfo<IdentityCase>& info) { return std::string(info.param.name); });

struct BusyCase {
    const char* name;
    const wchar_t* behaviour;
    DWORD dialogClosesAfterMs;  // 0: no dialog
};

class FullBusyOffice : public ::testing::TestWithParam<BusyCase> {};

// Office turns calls away while it starts or shows a dialog: the host tries
// again for a while instead of failing, and every setting still arrives.
TEST_P(FullBusyOffice, StillShowsTheDocument) {
    const BusyCase& c = GetParam();
    FullRig rig(c.behaviour);
    std::thread closer;
    if (c.dialogClosesAfterMs != 0) {
        // The dialog closes a while after this test's Word has started (a
        // Word of an earlier test may still be closing).
        closer = std::thread([&rig, ms = c.dialogClosesAfterMs] {
            HWND window = nullptr;
            for (int i = 0; i < 400 && !window; ++i, ::Sleep(25)) {
                const std::vector<JournalLine> journal = rig.Journal();
                const auto started = std::find_if(journal.begin(), journal.end(), [](const JournalLine& line) {
                    return line.text.rfind(L"window created", 0) == 0;
                });
                if (started != journal.end()) window = StandinWindow(started->pid, L"OpusApp");
            }
            ::Sleep(ms);
            ::PostMessageW(window, kStandinDialog, 0, 0);
        });
    }
    const HRESULT hr = LoadOfficeFullSta(OfficeApp::Word, rig.MakeFile(L"busy.docx"));
    if (closer.joinable()) closer.join();
    EXPECT_EQ(hr, S_OK) << std::hex << hr;
    const std::vector<std::wstring> calls = rig.Calls(L"Word");
    EXPECT_TRUE(Has(calls, L"Application.DisplayAlerts put I4(0)"));
    EXPECT_TRUE(Has(calls, L"Application.AutomationSecurity put I4(3)"));
    EXPECT_FALSE(rig.JournalStartingWith(L"call rejected: retry later").empty()) << "nothing was turned away";
}

INSTANTIATE_TEST_SUITE_P(Cases, FullBusyOffice,
                         ::testing::Values(BusyCase{"Starting", L"reject-first=4", 0},
                                           BusyCase{"DialogOpen", L"dialog-open", 1500}),
                         [](const ::testing::TestParamInfo<BusyCase>& info) { return std::string(info.param.name); });

}  // namespace
