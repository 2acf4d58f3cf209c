/*
 * Opens a file for reading and wraps its handle in a read-only COM stream. OpenSharedFileStream
 * fills one record with the handle and name and hands out the first stream at offset 0; Clone adds
 * further streams over the same record. Each stream counts its own references and keeps its own
 * position, which a read passes to the system explicitly. The record, and with it the handle,
 * lasts until the last stream that shares it is deleted.
 */
#include "host/quick/shared_file_stream.h"

#include <climits>
#include <cwchar>
#include <memory>
#include <new>
#include <string>

#include "shared/win/handles.h"

namespace folvane {

namespace {

constexpr ULONG kCopyChunkBytes = 64 * 1024;

// The last part of a path, which Stat names the stream by.
const wchar_t* FileNameOf(const wchar_t* path) {
    // The result points into the path itself. C:\a\b.txt gives b.txt, a path without separators
    // comes back whole, and one that ends in a separator gives an empty name.
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p != L'\0'; ++p)
        if (*p == L'\\' || *p == L'/') name = p + 1;
    return name;
}

// Clones share the handle and the name; each has its own seek pointer, so
// every read names its offset instead of moving the handle's.
struct OpenFile {
    UniqueFile handle;
    std::wstring name;
};

class SharedFileStream final : public IStream {
public:
    SharedFileStream(std::shared_ptr<const OpenFile> file, ULONGLONG position)
        : file_(std::move(file)), position_(position) {}

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream) || IsEqualIID(riid, IID_IStream)) {
            *out = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }
    STDMETHODIMP_(ULONG) Release() override {
        // The count goes into a local because the object, and refs_ with it, may be gone by the
        // return.
        const LONG left = ::InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // ISequentialStream
    STDMETHODIMP Read(void* buffer, ULONG count, ULONG* read) override {
        if (read != nullptr) *read = 0;
        if (buffer == nullptr) return STG_E_INVALIDPOINTER;
        OVERLAPPED at{};
        // The 64-bit position is split into halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
        at.Offset = static_cast<DWORD>(position_ & 0xFFFFFFFFull);
        at.OffsetHigh = static_cast<DWORD>(position_ >> 32);
        DWORD got = 0;
        // The handle was opened without FILE_FLAG_OVERLAPPED, so the call still finishes before it
        // returns; the structure only supplies the offset.
        if (!::ReadFile(file_->handle.get(), buffer, count, &got, &at)) {
            const DWORD error = ::GetLastError();
            // A read that starts at or past the end fails with this code when an offset is given.
            // For a stream that is the normal end, so it becomes zero bytes read.
            if (error != ERROR_HANDLE_EOF) return HRESULT_FROM_WIN32(error);
            got = 0;
        }
        position_ += got;
        if (read != nullptr) *read = got;
        // With 40 bytes left, a read of 100 gives 40 and S_FALSE, and the next one gives 0 and
        // S_FALSE.
        return got < count ? S_FALSE : S_OK;
    }
    STDMETHODIMP Write(const void*, ULONG, ULONG* written) override {
        if (written != nullptr) *written = 0;
        return STG_E_ACCESSDENIED;
    }

    // IStream
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        LONGLONG base = 0;
        switch (origin) {
            case STREAM_SEEK_SET: base = 0; break;
            case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(position_); break;
            case STREAM_SEEK_END: {
                LARGE_INTEGER size{};
                // The size is asked for at each seek, since write sharing lets another program
                // change it meanwhile.
                if (!::GetFileSizeEx(file_->handle.get(), &size)) return HRESULT_FROM_WIN32(::GetLastError());
                base = size.QuadPart;
                break;
            }
            default: return STG_E_INVALIDFUNCTION;
        }
        // No overflow past either end: a position before the start is refused.
        if ((move.QuadPart > 0 && base > LLONG_MAX - move.QuadPart) || base + move.QuadPart < 0)
            return STG_E_INVALIDFUNCTION;
        // A position past the end is accepted; reads there return no bytes.
        position_ = static_cast<ULONGLONG>(base + move.QuadPart);
        if (newPosition != nullptr) newPosition->QuadPart = position_;
        return S_OK;
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    STDMETHODIMP CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                        ULARGE_INTEGER* written) override {
        if (read != nullptr) read->QuadPart = 0;
        if (written != nullptr) written->QuadPart = 0;
        if (target == nullptr) return STG_E_INVALIDPOINTER;
        const std::unique_ptr<unsigned char[]> chunk(new unsigned char[kCopyChunkBytes]);
        ULONGLONG left = count.QuadPart;
        while (left > 0) {
            // Read does the copying, so it starts at this stream's position and moves it. A count
            // of 150000 in a long enough file goes in pieces of 65536, 65536 and 18928.
            const ULONG want = left < kCopyChunkBytes ? static_cast<ULONG>(left) : kCopyChunkBytes;
            ULONG got = 0;
            HRESULT hr = Read(chunk.get(), want, &got);
            if (FAILED(hr)) return hr;
            // The file ended before the count was used up; this still counts as success, so a
            // caller may pass a huge count to copy the rest.
            if (got == 0) break;
            // Counted before the write, so after a failed write the caller can see more bytes read
            // than written.
            if (read != nullptr) read->QuadPart += got;
            ULONG put = 0;
            hr = target->Write(chunk.get(), got, &put);
            if (written != nullptr) written->QuadPart += put;
            if (FAILED(hr)) return hr;
            left -= got;
        }
        return S_OK;
    }
    // Nothing is ever written, so there is nothing to commit or to undo.
    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    STDMETHODIMP Revert() override { return S_OK; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP Stat(STATSTG* stat, DWORD flags) override {
        if (stat == nullptr) return STG_E_INVALIDPOINTER;
        *stat = STATSTG{};
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(file_->handle.get(), &info)) return HRESULT_FROM_WIN32(::GetLastError());
        if (!(flags & STATFLAG_NONAME)) {
            const std::size_t bytes = (file_->name.size() + 1) * sizeof(wchar_t);
            // The caller owns this copy of the name and frees it with CoTaskMemFree.
            stat->pwcsName = static_cast<wchar_t*>(::CoTaskMemAlloc(bytes));
            if (stat->pwcsName == nullptr) return STG_E_INSUFFICIENTMEMORY;
            std::wmemcpy(stat->pwcsName, file_->name.c_str(), file_->name.size() + 1);
        }
        stat->type = STGTY_STREAM;
        // The high half is widened before the shift, as shifting a 32-bit value by 32 is
        // undefined.
        stat->cbSize.QuadPart = (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        stat->mtime = info.ftLastWriteTime;
        stat->ctime = info.ftCreationTime;
        stat->atime = info.ftLastAccessTime;
        stat->grfMode = STGM_READ | STGM_SHARE_DENY_NONE;
        return S_OK;
    }
    // The clone starts at this stream's current position and moves independently afterwards.
    STDMETHODIMP Clone(IStream** clone) override {
        if (clone == nullptr) return STG_E_INVALIDPOINTER;
        *clone = new (std::nothrow) SharedFileStream(file_, position_);
        return *clone != nullptr ? S_OK : E_OUTOFMEMORY;
    }

private:
    ~SharedFileStream() = default;

    // Starts at 1: the reference handed to whoever asked for the stream.
    LONG refs_ = 1;
    std::shared_ptr<const OpenFile> file_;
    ULONGLONG position_ = 0;
};

}  // namespace

HRESULT OpenSharedFileStream(const wchar_t* path, IStream** stream) {
    if (stream == nullptr) return E_POINTER;
    *stream = nullptr;
    if (path == nullptr) return E_INVALIDARG;
    auto file = std::make_shared<OpenFile>();
    // Without write sharing the open would fail while another program has the file open for
    // writing.
    file->handle.reset(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file->handle) return HRESULT_FROM_WIN32(::GetLastError());
    // A folder opens too (with backup semantics it would); it is no stream.
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file->handle.get(), &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    file->name = FileNameOf(path);
    *stream = new (std::nothrow) SharedFileStream(std::move(file), 0);
    return *stream != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace folvane
