// PreviewHostSite's answers, called directly.
#include <gtest/gtest.h>

#include <oleidl.h>
#include <servprov.h>
#include <shobjidl.h>

#include "host/quick/preview_host_site.h"
#include "shared/win/handles.h"

using folvane::ComPtr;
using folvane::PreviewHostSite;

namespace {

// {D1B2C3E4-0000-4000-8000-00000000AB02}
constexpr GUID kUnknownGuid = {0xd1b2c3e4, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0xab, 0x02}};
const HWND kWindow = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x1234));

class SiteTest : public ::testing::Test {
protected:
    SiteTest() : site_(ComPtr<IPreviewHandlerFrame>::Attach(new PreviewHostSite(kWindow))) {}
    ComPtr<IPreviewHandlerFrame> site_;
};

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
    EXPECT_EQ(identity.get(), viaWindow.get());
    ComPtr<IPreviewHandlerFrame> frame;
    ASSERT_EQ(S_OK, window->QueryInterface(IID_IPreviewHandlerFrame, frame.put_void()));
    EXPECT_EQ(site_.get(), frame.get());
}

TEST_F(SiteTest, RefusesOtherInterfacesAndNullOutputs) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, site_->QueryInterface(kUnknownGuid, &out));
    EXPECT_EQ(nullptr, out);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, site_->QueryInterface(IID_IPreviewHandler, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(E_POINTER, site_->QueryInterface(IID_IUnknown, nullptr));
    EXPECT_EQ(E_POINTER, site_->GetWindowContext(nullptr));
}

TEST_F(SiteTest, CountsReferencesFromOne) {
    EXPECT_EQ(2u, site_->AddRef());
    EXPECT_EQ(1u, site_->Release());
    ComPtr<IOleWindow> window;
    ASSERT_EQ(S_OK, site_->QueryInterface(IID_IOleWindow, window.put_void()));
    EXPECT_EQ(3u, window->AddRef());
    EXPECT_EQ(2u, window->Release());
}

TEST_F(SiteTest, OffersNoAcceleratorsAndClaimsNoKeystrokes) {
    PREVIEWHANDLERFRAMEINFO info{reinterpret_cast<HACCEL>(static_cast<INT_PTR>(7)), 5};
    EXPECT_EQ(S_OK, site_->GetWindowContext(&info));
    EXPECT_EQ(nullptr, info.haccel);
    EXPECT_EQ(0u, info.cAccelEntries);
    MSG msg{kWindow, WM_KEYDOWN, VK_F5, 0, 0, {0, 0}};
    EXPECT_EQ(S_FALSE, site_->TranslateAccelerator(&msg));
    EXPECT_EQ(S_FALSE, site_->TranslateAccelerator(nullptr));
}

struct ServiceCase {
    const char* name;
    GUID service;
    GUID riid;
    HRESULT expected;
};

class SiteServiceTest : public SiteTest, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(SiteServiceTest, AnswersOnlyForTheFrameAndTheWindow) {
    ComPtr<IServiceProvider> services;
    ASSERT_EQ(S_OK, site_->QueryInterface(IID_IServiceProvider, services.put_void()));
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(GetParam().expected, services->QueryService(GetParam().service, GetParam().riid, &out));
    if (SUCCEEDED(GetParam().expected)) {
        ASSERT_NE(nullptr, out);
        static_cast<IUnknown*>(out)->Release();
    } else {
        EXPECT_EQ(nullptr, out);
    }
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
    EXPECT_EQ(E_NOTIMPL, window->ContextSensitiveHelp(TRUE));
    EXPECT_EQ(E_NOTIMPL, window->ContextSensitiveHelp(FALSE));
}

}  // namespace
