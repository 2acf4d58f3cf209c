// PreviewHostSite's answers, called directly.
#include <gtest/gtest.h>

#include <oleidl.h>
#include <servprov.h>
#include <shobjidl.h>

#include <vector>

#include "host/base/session.h"
#include "host/base/settings.h"
#include "host/quick/preview_host_site.h"
#include "shared/win/handles.h"

using folvane::ComPtr;
using folvane::PreviewHostSite;

namespace {

// {D1B2C3E4-0000-4000-8000-00000000AB02}
constexpr GUID kUnknownGuid = {0xd1b2c3e4, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0xab, 0x02}};
// A made-up handle value that names no window created here. These tests compare it or carry it in
// a message, so no real window is needed.
const HWND kWindow = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x1234));

class SiteTest : public ::testing::Test {
protected:
    // Attach takes over the reference a new site starts with instead of adding one.
    // CountsReferencesFromOne depends on this: its first AddRef must answer 2.
    SiteTest() : site_(ComPtr<IPreviewHandlerFrame>::Attach(new PreviewHostSite(kWindow))) {}
    ComPtr<IPreviewHandlerFrame> site_;
};

// COM lets callers compare objects by their IUnknown pointer, so a query for IUnknown must give
// the same address whichever interface it is made through. The test goes from frame to services to
// window and back.
TEST_F(SiteTest, AnswersForItsThreeInterfacesWithOneIdentity) {
    ComPtr<IUnknown> identity;
    ASSERT_EQ(S_OK, site_->QueryInterface(IID_IUnknown, identity.put_void()));
    EXPECT_EQ(static_cast<IUnknown*>(site_.get()), identity.get());

    ComPtr<IServiceProvider> services;
    ASSERT_EQ(S_OK, site_->QueryInterface(IID_IServiceProvider, services.put_void()));
    ComPtr<IOleWindow> window;
    ASSERT_EQ(S_OK, services->QueryInterface(IID_IOleWindow, window.put_void()));
    ComPtr<IUnknown> viaWindow;
    ASSERT_EQ(S_OK, window->QueryInterface(IID_IUnknown, viaWindow.put_void()));
    // Compared as raw pointers on purpose: the site's interfaces may sit at different addresses
    // inside the object, but IUnknown has to be one of them for good.
    EXPECT_EQ(identity.get(), viaWindow.get());
    ComPtr<IPreviewHandlerFrame> frame;
    ASSERT_EQ(S_OK, window->QueryInterface(IID_IPreviewHandlerFrame, frame.put_void()));
    EXPECT_EQ(site_.get(), frame.get());
}

TEST_F(SiteTest, RefusesOtherInterfacesAndNullOutputs) {
    // A non-null start value, so that the null found after the call must have been written by the
    // failing query and is not left over from here.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, site_->QueryInterface(kUnknownGuid, &out));
    EXPECT_EQ(nullptr, out);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, site_->QueryInterface(IID_IPreviewHandler, &out));
    EXPECT_EQ(nullptr, out);
    // With no place to write the answer the site must report E_POINTER, even for an interface it
    // does support.
    EXPECT_EQ(E_POINTER, site_->QueryInterface(IID_IUnknown, nullptr));
    EXPECT_EQ(E_POINTER, site_->GetWindowContext(nullptr));
}

TEST_F(SiteTest, CountsReferencesFromOne) {
    EXPECT_EQ(2u, site_->AddRef());
    EXPECT_EQ(1u, site_->Release());
    ComPtr<IOleWindow> window;
    ASSERT_EQ(S_OK, site_->QueryInterface(IID_IOleWindow, window.put_void()));
    // The count belongs to the object, not to the interface: site_ holds one reference and window
    // the second, so AddRef through window answers 3.
    EXPECT_EQ(3u, window->AddRef());
    EXPECT_EQ(2u, window->Release());
}

TEST_F(SiteTest, OffersNoAcceleratorsAndClaimsNoKeystrokes) {
    // Both fields start out non-zero, so the checks below fail if GetWindowContext returns S_OK
    // without filling in the structure.
    PREVIEWHANDLERFRAMEINFO info{reinterpret_cast<HACCEL>(static_cast<INT_PTR>(7)), 5};
    EXPECT_EQ(S_OK, site_->GetWindowContext(&info));
    EXPECT_EQ(nullptr, info.haccel);
    EXPECT_EQ(0u, info.cAccelEntries);
    MSG msg{kWindow, WM_KEYDOWN, VK_F5, 0, 0, {0, 0}};
    EXPECT_EQ(S_FALSE, site_->TranslateAccelerator(&msg));
    // Null is answered like an unclaimed key, with S_FALSE and not an error code.
    EXPECT_EQ(S_FALSE, site_->TranslateAccelerator(nullptr));
}

struct ServiceCase {
    const char* name;
    GUID service;
    GUID riid;
    HRESULT expected;
};

// Joins the site fixture with a parameter. WithParamInterface is used because SiteTest already
// derives from ::testing::Test.
class SiteServiceTest : public SiteTest, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(SiteServiceTest, AnswersOnlyForTheFrameAndTheWindow) {
    ComPtr<IServiceProvider> services;
    ASSERT_EQ(S_OK, site_->QueryInterface(IID_IServiceProvider, services.put_void()));
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(GetParam().expected, services->QueryService(GetParam().service, GetParam().riid, &out));
    // A successful QueryService hands over a reference, which has to be released here. After a
    // failure the output must be null, so there is nothing to release.
    if (SUCCEEDED(GetParam().expected)) {
        ASSERT_NE(nullptr, out);
        static_cast<IUnknown*>(out)->Release();
    } else {
        EXPECT_EQ(nullptr, out);
    }
    // The null output is refused before the service matters: rows that expect S_OK and rows that
    // expect E_NOINTERFACE both get E_POINTER.
    EXPECT_EQ(E_POINTER, services->QueryService(GetParam().service, GetParam().riid, nullptr));
}

INSTANTIATE_TEST_SUITE_P(
    Services, SiteServiceTest,
    ::testing::Values(ServiceCase{"FrameAsFrame", IID_IPreviewHandlerFrame, IID_IPreviewHandlerFrame, S_OK},
                      ServiceCase{"FrameAsWindow", IID_IPreviewHandlerFrame, IID_IOleWindow, S_OK},
                      ServiceCase{"WindowAsWindow", IID_IOleWindow, IID_IOleWindow, S_OK},
                      ServiceCase{"WindowAsOther", IID_IOleWindow, kUnknownGuid, E_NOINTERFACE},
                      ServiceCase{"OtherService", kUnknownGuid, IID_IUnknown, E_NOINTERFACE},
                      ServiceCase{"ServiceProviderIsNoService", IID_IServiceProvider, IID_IServiceProvider,
                                  E_NOINTERFACE}),
    [](const ::testing::TestParamInfo<ServiceCase>& info) { return std::string(info.param.name); });

TEST_F(SiteTest, ReportsItsWindowAndNoHelp) {
    ComPtr<IOleWindow> window;
    ASSERT_EQ(S_OK, site_->QueryInterface(IID_IOleWindow, window.put_void()));
    HWND out = nullptr;
    EXPECT_EQ(S_OK, window->GetWindow(&out));
    EXPECT_EQ(kWindow, out);
    EXPECT_EQ(E_POINTER, window->GetWindow(nullptr));
    // Both directions, entering and leaving help mode, are declined in the same way.
    EXPECT_EQ(E_NOTIMPL, window->ContextSensitiveHelp(TRUE));
    EXPECT_EQ(E_NOTIMPL, window->ContextSensitiveHelp(FALSE));
}

}  // namespace

// A lister window of the test's own holding a stand-in for the plug-in's
// window: what a key the frame claims must reach.
class KeyForwardingTest : public SiteTest {
protected:
    void SetUp() override {
        WNDCLASSW wc{};
        wc.lpfnWndProc = ::DefWindowProcW;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"FolvaneSiteTestLister";
        ::RegisterClassW(&wc);
        // The class stays registered after the first test, so later registrations fail and the
        // window is made from the class that is already there.
        lister_ = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200, nullptr, nullptr,
                                    wc.hInstance, nullptr);
        ASSERT_NE(nullptr, lister_);
        plugin_ = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_CHILD, 0, 0, 100, 100, lister_, nullptr, wc.hInstance,
                                    nullptr);
        // The session is shared by the whole program. The site finds the lister through this
        // handle, whose parent is lister_.
        folvane::Session().pluginWindow = plugin_;
        folvane::Config() = folvane::HostConfig{};
    }
    void TearDown() override {
        // Cleared before the windows go, so the session is not left with a dead handle. Destroying
        // lister_ also destroys its child plugin_.
        folvane::Session().pluginWindow = nullptr;
        folvane::Config() = folvane::HostConfig{};
        ::DestroyWindow(lister_);
    }
    // The key messages the lister window has queued, taken off its queue.
    std::vector<std::pair<UINT, WPARAM>> ListerKeys() const {
        std::vector<std::pair<UINT, WPARAM>> keys;
        MSG msg{};
        // Posted messages stay queued because no message loop runs here. The filter takes key
        // messages and leaves other kinds where they are.
        while (::PeekMessageW(&msg, lister_, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE))
            keys.emplace_back(msg.message, msg.wParam);
        return keys;
    }
    HRESULT Offer(UINT message, WPARAM key) {
        // Addressed to the plug-in's window, as a key typed there would be.
        MSG msg{plugin_, message, key, 0x00010001, 0, {0, 0}};
        return site_->TranslateAccelerator(&msg);
    }

    HWND lister_ = nullptr;
    HWND plugin_ = nullptr;
};

TEST_F(KeyForwardingTest, ClaimsTheListersKeysAndPostsThemToTheListerWindow) {
    // F3 is claimed because of this setting. TearDown puts a default configuration back, so it
    // does not carry over into the next test.
    folvane::Config().keyboard = folvane::ReadKeyboardSettings(L"F3");
    // Key-down, key-up and system key messages are claimed, while the character message for the
    // same letter is not. In the last row 0x14E has the low byte 0x4E, which is 'N', so a
    // comparison of that byte alone would claim it wrongly.
    struct Case {
        UINT message;
        WPARAM key;
        HRESULT expected;
    } cases[] = {
        {WM_KEYDOWN, VK_ESCAPE, S_OK},  {WM_KEYUP, VK_ESCAPE, S_OK},    {WM_KEYDOWN, 'N', S_OK},
        {WM_KEYDOWN, 'P', S_OK},        {WM_KEYDOWN, VK_F3, S_OK},      {WM_SYSKEYDOWN, 'N', S_OK},
        {WM_KEYDOWN, VK_DOWN, S_FALSE}, {WM_KEYDOWN, VK_NEXT, S_FALSE}, {WM_KEYDOWN, 'C', S_FALSE},
        {WM_CHAR, 'n', S_FALSE},        {WM_KEYDOWN, 0x14E, S_FALSE},  // not N: only whole key codes count
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, Offer(c.message, c.key)) << std::hex << c.message << " " << c.key;
        // Emptied in each round, so a message posted for one case cannot be counted for the next.
        const auto keys = ListerKeys();
        if (c.expected == S_OK) {
            // Exactly one message, with its kind and key unchanged: a key-up must not arrive as a
            // key-down, nor a key twice.
            EXPECT_EQ((std::vector<std::pair<UINT, WPARAM>>{{c.message, c.key}}), keys) << std::hex << c.key;
        } else {
            EXPECT_TRUE(keys.empty()) << std::hex << c.key;
        }
    }
}

TEST_F(KeyForwardingTest, KeepsEveryKeyWithoutAListerWindow) {
    // Escape is claimed in the test above. Without a plug-in window there is nowhere to post it,
    // so the handler has to keep it.
    folvane::Session().pluginWindow = nullptr;
    EXPECT_EQ(S_FALSE, Offer(WM_KEYDOWN, VK_ESCAPE));
}
