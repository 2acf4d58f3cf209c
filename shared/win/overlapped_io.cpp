/*
 * Runs a pipe write or read as an overlapped operation and waits on its manual-reset event, so
 * callers see a plain blocking call. Text goes through the byte writer, and only writes have a
 * time limit.
 */
#include "shared/win/overlapped_io.h"

#include <cwchar>

#include "shared/win/handles.h"

namespace folvane {

bool WriteMessageOverlapped(HANDLE pipe, const void* bytes, DWORD count, DWORD timeoutMs) {
    UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    // ERROR_IO_PENDING means the write is under way and the event will tell its end. After another
    // error nothing is in flight, so the stack frame may go at once.
    if (!::WriteFile(pipe, bytes, count, nullptr, &overlapped) && ::GetLastError() != ERROR_IO_PENDING) return false;
    const DWORD wait = ::WaitForSingleObject(event.get(), timeoutMs);
    DWORD written = 0;
    if (wait == WAIT_OBJECT_0) {
        return ::GetOverlappedResult(pipe, &overlapped, &written, FALSE) && written == count;
    }
    // The OVERLAPPED lives on this stack frame: the cancelled write must have
    // finished before it goes away.
    ::CancelIoEx(pipe, &overlapped);
    ::GetOverlappedResult(pipe, &overlapped, &written, TRUE);
    return false;
}

bool WriteTextMessage(HANDLE pipe, const wchar_t* text, DWORD timeoutMs) {
    const std::size_t length = std::wcslen(text);
    // The count is in bytes: "abc" gives 3 * 2 = 6.
    return WriteMessageOverlapped(pipe, text, static_cast<DWORD>(length * sizeof(wchar_t)), timeoutMs);
}

bool ReadMessageOverlapped(HANDLE pipe, void* buffer, DWORD capacity, DWORD* received, DWORD* error) {
    *received = 0;
    *error = ERROR_SUCCESS;
    UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) {
        *error = ::GetLastError();
        return false;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    if (!::ReadFile(pipe, buffer, capacity, nullptr, &overlapped)) {
        const DWORD e = ::GetLastError();
        // ERROR_MORE_DATA goes on to GetOverlappedResult, which fails with it again but also gives
        // the count of bytes that fitted.
        if (e != ERROR_IO_PENDING && e != ERROR_MORE_DATA) {
            *error = e;
            return false;
        }
    }
    ::WaitForSingleObject(event.get(), INFINITE);
    DWORD got = 0;
    if (!::GetOverlappedResult(pipe, &overlapped, &got, TRUE)) {
        *error = ::GetLastError();
        *received = got;
        return false;
    }
    *received = got;
    return true;
}

}  // namespace folvane
