// One owner per resource: a move-only holder parameterised by its close
// function and its "no resource" value, and a COM pointer.
#pragma once

#include <windows.h>

#include <unknwn.h>

#include <utility>

namespace folvane {

struct NullIsEmpty {
    template <typename T>
    static constexpr T Empty() {
        return T{};
    }
};

struct InvalidHandleIsEmpty {
    template <typename T>
    static T Empty() {
        return INVALID_HANDLE_VALUE;
    }
};

template <typename T, auto CloseFn, typename EmptyPolicy = NullIsEmpty>
class Unique {
public:
    Unique() noexcept : value_(EmptyPolicy::template Empty<T>()) {}
    explicit Unique(T value) noexcept : value_(value) {}
    Unique(const Unique&) = delete;
    Unique& operator=(const Unique&) = delete;
    Unique(Unique&& other) noexcept : value_(other.release()) {}
    Unique& operator=(Unique&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~Unique() { reset(); }

    T get() const noexcept { return value_; }
    bool valid() const noexcept { return value_ != EmptyPolicy::template Empty<T>(); }
    explicit operator bool() const noexcept { return valid(); }

    T release() noexcept {
        T value = value_;
        value_ = EmptyPolicy::template Empty<T>();
        return value;
    }
    void reset(T value = EmptyPolicy::template Empty<T>()) noexcept {
        if (valid()) CloseFn(value_);
        value_ = value;
    }
    // For out-parameters of functions that open the resource.
    T* put() noexcept {
        reset();
        return &value_;
    }

private:
    T value_;
};

namespace detail {
inline void CloseKernelHandle(HANDLE h) { ::CloseHandle(h); }
inline void CloseRegistryKey(HKEY k) { ::RegCloseKey(k); }
inline void DestroyWin(HWND w) { ::DestroyWindow(w); }
inline void DeleteGdiObject(HGDIOBJ o) { ::DeleteObject(o); }
inline void CloseFind(HANDLE h) { ::FindClose(h); }
inline void FreeLib(HMODULE m) { ::FreeLibrary(m); }
inline void DeleteMemoryDc(HDC dc) { ::DeleteDC(dc); }
inline void FreeLocal(HLOCAL m) { ::LocalFree(m); }
}  // namespace detail

using UniqueHandle = Unique<HANDLE, detail::CloseKernelHandle>;                      // events, processes, threads
using UniqueFile = Unique<HANDLE, detail::CloseKernelHandle, InvalidHandleIsEmpty>;  // files, pipes
using UniqueFind = Unique<HANDLE, detail::CloseFind, InvalidHandleIsEmpty>;
using UniqueKey = Unique<HKEY, detail::CloseRegistryKey>;
using UniqueWindow = Unique<HWND, detail::DestroyWin>;
using UniqueFont = Unique<HFONT, detail::DeleteGdiObject>;
using UniqueBitmap = Unique<HBITMAP, detail::DeleteGdiObject>;
using UniqueRegion = Unique<HRGN, detail::DeleteGdiObject>;
using UniqueModule = Unique<HMODULE, detail::FreeLib>;
using UniqueMemoryDc = Unique<HDC, detail::DeleteMemoryDc>;
using UniqueLocalMemory = Unique<HLOCAL, detail::FreeLocal>;  // what the system hands out with LocalAlloc

// The screen's device context (GetDC of no window), released at scope end.
class ScreenDc {
public:
    ScreenDc() noexcept : dc_(::GetDC(nullptr)) {}
    ~ScreenDc() {
        if (dc_) ::ReleaseDC(nullptr, dc_);
    }
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;

    HDC get() const noexcept { return dc_; }
    explicit operator bool() const noexcept { return dc_ != nullptr; }

private:
    HDC dc_;
};

// A window's device context between BeginPaint and EndPaint (WM_PAINT).
class PaintDc {
public:
    explicit PaintDc(HWND window) noexcept : window_(window), dc_(::BeginPaint(window, &paint_)) {}
    ~PaintDc() { ::EndPaint(window_, &paint_); }
    PaintDc(const PaintDc&) = delete;
    PaintDc& operator=(const PaintDc&) = delete;

    HDC get() const noexcept { return dc_; }

private:
    HWND window_;
    PAINTSTRUCT paint_{};
    HDC dc_;
};

// An object selected into a device context; the one it replaced goes back
// at scope end.
class SelectedObject {
public:
    SelectedObject(HDC dc, HGDIOBJ object) noexcept : dc_(dc), previous_(::SelectObject(dc, object)) {}
    ~SelectedObject() { ::SelectObject(dc_, previous_); }
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// Holds a slim reader/writer lock in one mode for a scope.
template <void(WINAPI* Acquire)(PSRWLOCK), void(WINAPI* Release)(PSRWLOCK)>
class SrwHold {
public:
    explicit SrwHold(SRWLOCK* lock) noexcept : lock_(lock) { Acquire(lock_); }
    ~SrwHold() { Release(lock_); }
    SrwHold(const SrwHold&) = delete;
    SrwHold& operator=(const SrwHold&) = delete;

private:
    SRWLOCK* lock_;
};
using SharedLock = SrwHold<&::AcquireSRWLockShared, &::ReleaseSRWLockShared>;
using ExclusiveLock = SrwHold<&::AcquireSRWLockExclusive, &::ReleaseSRWLockExclusive>;

// Holds one reference to a COM interface.
template <typename T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    ComPtr(const ComPtr& other) noexcept : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComPtr() { reset(); }

    // Takes over a reference the caller already owns.
    static ComPtr Attach(T* p) noexcept {
        ComPtr c;
        c.p_ = p;
        return c;
    }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    T* release() noexcept {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    // Forgets the reference without releasing it: a deliberate leak, for a
    // proxy of a server that may hang, where Release is a call that may
    // never return.
    void Abandon() noexcept { p_ = nullptr; }
    void reset() noexcept {
        if (p_) {
            T* p = p_;
            p_ = nullptr;
            p->Release();
        }
    }
    T** put() noexcept {
        reset();
        return &p_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

    template <typename U>
    HRESULT As(const IID& iid, ComPtr<U>* out) const noexcept {
        if (!p_) return E_POINTER;
        return p_->QueryInterface(iid, out->put_void());
    }

    // The interface U of the same object, by its declared IID; `*hr` (when
    // given) receives the QueryInterface result.
    template <typename U>
    ComPtr<U> Query(HRESULT* hr = nullptr) const noexcept {
        ComPtr<U> out;
        const HRESULT result = p_ ? p_->QueryInterface(__uuidof(U), out.put_void()) : E_POINTER;
        if (hr) *hr = result;
        return out;
    }

private:
    T* p_ = nullptr;
};

}  // namespace folvane
