// What a client's message filter sees when a busy local server turns a call
// away in its IMessageFilter::HandleInComingCall, measured on whatever runs
// this program. One program plays both sides: started with /server it is a
// local server whose filter rejects the first N automation calls.
//
// Windows hands SERVERCALL_RETRYLATER to the client's RetryRejectedCall and
// repeats the call when that answers a delay; SERVERCALL_REJECTED fails the
// call with RPC_E_CALL_REJECTED. Wine 10 does neither: its server side logs
// "retry call later not implemented" and runs the call anyway, so the client's
// filter is never asked. The expectations below say which is which, so a Wine
// that starts delivering rejections shows up here.
#include <gtest/gtest.h>

#include <objbase.h>
#include <oaidl.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/win/handles.h"
#include "tests/win/support/com_objects.h"
#include "tests/win/support/test_support.h"

using namespace folvane;
using namespace folvane::test;

namespace {

// Our own class id, registered only while the probe runs.
const wchar_t kProbeClsidText[] = L"{6B1D3A51-52C4-4C57-9E11-3F0C2A7D51E0}";
constexpr DISPID kPingId = 1;

CLSID ProbeClsid() {
    CLSID clsid{};
    ::CLSIDFromString(kProbeClsidText, &clsid);
    return clsid;
}

// ---- the server side -------------------------------------------------------

LONG g_serverObjects = 0;
DWORD g_serverThread = 0;
int g_rejectLeft = 0;
DWORD g_rejectWith = SERVERCALL_RETRYLATER;

class ServerFilter final : public MessageFilter {
public:
    DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO info) override {
        // Only the automation calls: activation and reference counting pass.
        if (info && info->iid == IID_IDispatch && g_rejectLeft > 0) {
            --g_rejectLeft;
            return g_rejectWith;
        }
        return SERVERCALL_ISHANDLED;
    }
};

// Answers "Ping" with the number of calls it has run.
class Pinger final : public RefCountedDispatch {
public:
    Pinger() { ::InterlockedIncrement(&g_serverObjects); }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (!names || !ids || count != 1 || ::lstrcmpiW(names[0], L"Ping") != 0) return DISP_E_UNKNOWNNAME;
        ids[0] = kPingId;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                     UINT*) override {
        if (id != kPingId) return DISP_E_MEMBERNOTFOUND;
        ++runs_;
        if (result) {
            result->vt = VT_I4;
            result->lVal = runs_;
        }
        return S_OK;
    }

private:
    void Ended() override {
        delete this;
        if (::InterlockedDecrement(&g_serverObjects) == 0) ::PostThreadMessageW(g_serverThread, WM_QUIT, 0, 0);
    }

    LONG runs_ = 0;
};

class PingerFactory final : public StaticComObject<IClassFactory, IID_IClassFactory> {
public:
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* pinger = new Pinger;
        const HRESULT hr = pinger->QueryInterface(iid, out);
        pinger->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// /server REJECT_COUNT retrylater|rejected
int Serve(int rejectCount, bool retryLater) {
    g_rejectLeft = rejectCount;
    g_rejectWith = retryLater ? SERVERCALL_RETRYLATER : SERVERCALL_REJECTED;
    g_serverThread = ::GetCurrentThreadId();
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    static ServerFilter filter;
    ::CoRegisterMessageFilter(&filter, nullptr);
    static PingerFactory factory;
    DWORD cookie = 0;
    if (FAILED(::CoRegisterClassObject(ProbeClsid(), &factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &cookie))) {
        ::CoUninitialize();
        return 2;
    }
    // A client that never connects must not leave the server behind.
    ::SetTimer(nullptr, 0, 30000, nullptr);
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER && g_serverObjects == 0) break;
        ::DispatchMessageW(&msg);
    }
    ::CoRevokeClassObject(cookie);
    ::CoUninitialize();
    return 0;
}

// ---- the client side -------------------------------------------------------

// Counts what COM asks the client and retries a rejected call at once, a
// few times at most.
class CountingFilter final : public MessageFilter {
public:
    DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD, DWORD rejectType) override {
        ++retries;
        lastRejectType = rejectType;
        return retries <= 5 ? 0 : static_cast<DWORD>(-1);
    }

    int retries = 0;
    DWORD lastRejectType = 0;
};

// The probe's server registered for this program, gone again at the end.
class ProbeRegistration {
public:
    ProbeRegistration(int rejectCount, bool retryLater) {
        wchar_t exe[MAX_PATH] = {};
        ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
        const std::wstring key = std::wstring(L"CLSID\\") + kProbeClsidText;
        registry_.SetDefault(key, L"Folvane test: call rejection probe");
        const std::wstring line = std::wstring(L"\"") + exe + L"\" /server " + std::to_wstring(rejectCount) +
                                  (retryLater ? L" retrylater" : L" rejected");
        registry_.SetDefault(key + L"\\LocalServer32", line.c_str());
    }

private:
    ScopedRegistry registry_{HKEY_CLASSES_ROOT};
};

struct PingOutcome {
    HRESULT hr = E_UNEXPECTED;
    LONG runs = 0;  // the server's count of calls it ran, from the result
    int retries = 0;
    DWORD rejectType = 0;
};

PingOutcome PingOnce(int rejectCount, bool retryLater) {
    PingOutcome outcome;
    ProbeRegistration registration(rejectCount, retryLater);
    CountingFilter filter;
    IMessageFilter* previous = nullptr;
    ::CoRegisterMessageFilter(&filter, &previous);
    {
        ComPtr<IDispatch> pinger;
        outcome.hr =
            ::CoCreateInstance(ProbeClsid(), nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, pinger.put_void());
        if (SUCCEEDED(outcome.hr)) {
            // By id, so that the one rejected call is the Invoke itself.
            DISPPARAMS none{};
            VARIANT result;
            ::VariantInit(&result);
            outcome.hr = pinger->Invoke(kPingId, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result,
                                        nullptr, nullptr);
            if (result.vt == VT_I4) outcome.runs = result.lVal;
            ::VariantClear(&result);
        }
    }
    ::CoRegisterMessageFilter(previous, nullptr);
    outcome.retries = filter.retries;
    outcome.rejectType = filter.lastRejectType;
    return outcome;
}

}  // namespace

TEST(CallRejectionProbe, RetryLaterReachesTheClientsFilterOnlyOnWindows) {
    const PingOutcome outcome = PingOnce(1, true);
    if (UnderWine()) {
        // Measured on Wine 10.0: the rejection is dropped on the server side.
        EXPECT_EQ(outcome.hr, S_OK);
        EXPECT_EQ(outcome.retries, 0) << "Wine now asks the client's filter: update wine-notes";
        EXPECT_EQ(outcome.runs, 1) << "the rejected call ran all the same";
    } else {
        EXPECT_EQ(outcome.hr, S_OK);
        EXPECT_EQ(outcome.retries, 1);
        EXPECT_EQ(outcome.rejectType, static_cast<DWORD>(SERVERCALL_RETRYLATER));
        EXPECT_EQ(outcome.runs, 1) << "only the retried call ran";
    }
}

TEST(CallRejectionProbe, RejectedFailsTheCall) {
    const PingOutcome outcome = PingOnce(1, false);
    EXPECT_EQ(outcome.hr, RPC_E_CALL_REJECTED) << std::hex << outcome.hr;
    EXPECT_EQ(outcome.runs, 0);
    // Windows offers the rejection to the filter, which cannot make it succeed.
    if (UnderWine()) {
        EXPECT_EQ(outcome.retries, 0);
    }
}

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "/server") == 0)
        return Serve(std::atoi(argv[2]), std::strcmp(argv[3], "retrylater") == 0);
    ::testing::InitGoogleTest(&argc, argv);
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    const int result = RUN_ALL_TESTS();
    ::CoUninitialize();
    return result;
}
