// The host's load orchestration with the real full-mode views and the Office
// stand-ins, in one process: what a full-mode load means for the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/base/messages.h"
#include "host/base/session.h"
#include "host/base/settings.h"
#include "host/files/fallback_panel.h"
#include "host/full/full_state.h"
#include "host/full/office.h"
#include "host/full/overlay.h"
#include "host/orchestration/load_orchestration.h"
#include "host/orchestration/load_queue.h"
#include "tests/full/support/full_rig.h"

using namespace folvane;
using namespace folvane::test;

namespace {

bool Contains(const std::vector<std::wstring>& lines, const std::wstring& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void SetWordMode(LoadMode mode) { Config().mode[0] = mode; }

// Rig state the orchestration adds on top of full mode.
struct OrchestrationReset {
    // Tests declare this after the rig, so it is destroyed first and clears both states while the
    // rig still exists. It does not restore the mode that SetWordMode changed.
    ~OrchestrationReset() {
        FallbackPanelState() = {};
        LoadingState() = {};
    }
};

}  // namespace

TEST(FullOrchestration, FullModeWordFileOpensInWord) {
    FullRig rig;
    OrchestrationReset reset;
    SetWordMode(LoadMode::FullSwitchable);
    const std::wstring path = rig.MakeFile(L"plan.docx");
    ASSERT_EQ(LoadFileSta(path), S_OK);
    EXPECT_TRUE(LoadingState().currentIsFull);
    EXPECT_TRUE(FullModeState().word.overlayInstalled);
    EXPECT_TRUE(Contains(rig.LogLines(), L"  LoadWordFullSta SUCCESS"));
    EXPECT_TRUE(::IsWindowVisible(rig.modeButton()));
    wchar_t text[32] = {};
    ::GetWindowTextW(rig.modeButton(), text, 32);
    // The caption names the mode a click would switch to, not the current one.
    EXPECT_STREQ(text, L"\u2192 Quick");
}

TEST(FullOrchestration, DownloadMarkedFileNeverReachesOffice) {
    FullRig rig;
    OrchestrationReset reset;
    SetWordMode(LoadMode::Full);
    const std::wstring path = rig.MakeFile(L"downloaded.docx");
    // The suffix addresses an NTFS alternate data stream of the same file, where Windows keeps the
    // download mark. Zone 3 is the Internet zone.
    WriteFileBytes(path + L":Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\n");
    ASSERT_EQ(LoadFileSta(path), S_OK);
    EXPECT_TRUE(rig.Journal().empty()) << "no Office process was started";
    EXPECT_TRUE(Contains(rig.LogLines(),
                         L"  full mode: MOTW-blocked (zoneId=3) \u2014 showing Unblock panel, "
                         L"Office launch suppressed"));
    EXPECT_FALSE(FullModeState().word.application);
    EXPECT_TRUE(FallbackPanelState().fallbackPanel);
}

TEST(FullOrchestration, OpenFailureFallsBackToQuickAndShutsOfficeDown) {
    FullRig rig(L"open-fails");
    OrchestrationReset reset;
    SetWordMode(LoadMode::FullSwitchable);
    const std::wstring path = rig.MakeFile(L"corrupt.docx");
    // A failed open still yields S_OK, because the load ends in the fallback panel; the failure
    // shows only in the state and the log.
    ASSERT_EQ(LoadFileSta(path), S_OK);
    EXPECT_FALSE(LoadingState().currentIsFull);
    EXPECT_TRUE(Contains(rig.LogLines(), L"  Word full-mode failed (0x80030002) \u2014 falling back to quick"));
    EXPECT_FALSE(FullModeState().word.application);
    EXPECT_FALSE(FullModeState().word.document);
    EXPECT_TRUE(Contains(rig.Calls(L"Word"), L"Application.Quit call")) << "quit although its window was never shown";
    const std::vector<unsigned long> pids = rig.Pids(L"Word");
    // Without this check an empty list would let the loop below pass without testing anything.
    ASSERT_FALSE(pids.empty()) << "Word was started before its open failed";
    for (unsigned long pid : pids) EXPECT_TRUE(ProcessEnds(pid));
    EXPECT_TRUE(FallbackPanelState().fallbackPanel) << "quick mode has no handler here either";
    wchar_t text[32] = {};
    ::GetWindowTextW(rig.modeButton(), text, 32);
    EXPECT_STREQ(text, L"\u2192 Full") << "the button offers full mode again";
}

TEST(FullOrchestration, QuickLoadDetachesTheOverlayAndQuitsWord) {
    FullRig rig;
    OrchestrationReset reset;
    SetWordMode(LoadMode::FullSwitchable);
    const std::wstring path = rig.MakeFile(L"switch.docx");
    ASSERT_EQ(LoadFileSta(path), S_OK);
    // Window and process id are taken now, since the quick load clears overlayWindow and the later
    // checks still need both.
    const HWND ov = FullModeState().word.overlayWindow;
    const unsigned long pid = WindowPid(ov);

    // The mode button's switch: the same file in quick mode.
    ASSERT_EQ(LoadFileWithModeSta(path, OfficeApp::Word, false, false), S_OK);
    EXPECT_FALSE(LoadingState().currentIsFull);
    EXPECT_EQ(FullModeState().word.overlayWindow, nullptr);
    EXPECT_FALSE(FullModeState().word.document);
    // Off the pane it would only linger unseen.
    EXPECT_FALSE(FullModeState().word.application);
    EXPECT_TRUE(Contains(rig.Calls(L"Word"), L"Application.Quit call"));
    EXPECT_TRUE(ProcessEnds(pid));
    // Either outcome passes: the window is destroyed, or it exists but is hidden.
    EXPECT_FALSE(::IsWindow(ov) && ::IsWindowVisible(ov));
    // KillTimer succeeds only if the timer exists, so a false result shows that tracking had
    // already stopped.
    EXPECT_FALSE(::KillTimer(rig.render(), kOverlayTrackTimer));

    // And back: a new instance.
    ASSERT_EQ(LoadFileWithModeSta(path, OfficeApp::Word, true, false), S_OK);
    EXPECT_TRUE(LoadingState().currentIsFull);
    EXPECT_TRUE(FullModeState().word.overlayInstalled);
    // The count includes instances that have ended: one from the first load, already gone, plus
    // one from this load makes 2. Reusing the old instance would leave it at 1.
    EXPECT_EQ(rig.Pids(L"Word").size(), 2u);
}
