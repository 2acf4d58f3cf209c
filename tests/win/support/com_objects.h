// Small COM objects for fixtures and tests (header only, so the fixture
// programs need no test library).
#pragma once

#include <windows.h>

#include <objbase.h>
#include <oaidl.h>

namespace folvane::test {

// One COM interface, answered for `Iid` and IUnknown; what derives decides
// how references are counted.
template <typename Interface, const IID& Iid>
class ComInterface : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == Iid) {
            *out = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
};

// An object that lives as long as the program (a class factory, a message
// filter): counting its references changes nothing.
template <typename Interface, const IID& Iid>
class StaticComObject : public ComInterface<Interface, Iid> {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

// A message filter that handles every incoming call and gives a rejected
// outgoing one up; derived filters change what they need.
class MessageFilter : public StaticComObject<IMessageFilter, IID_IMessageFilter> {
public:
    DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) override {
        return SERVERCALL_ISHANDLED;
    }
    DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD, DWORD) override { return static_cast<DWORD>(-1); }
    DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }
};

// An automation object whose end the derived class chooses: `Ended` runs
// when the last reference goes, instead of a plain delete.
class RefCountedDispatch : public ComInterface<IDispatch, IID_IDispatch> {
public:
    virtual ~RefCountedDispatch() = default;
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = ::InterlockedDecrement(&refs_);
        if (left == 0) Ended();
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }

protected:
    // Deletes the object, after whatever the derived class does first.
    virtual void Ended() { delete this; }

private:
    LONG refs_ = 1;
};

}  // namespace folvane::test
