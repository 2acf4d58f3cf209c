// Overlapped reads and writes of whole pipe messages, each with its own event,
// shared by both ends of the command channel.
#pragma once

#include <windows.h>

namespace folvane {

// Writes `count` bytes as one message. Waits at most `timeoutMs` (INFINITE for
// no limit); a write that has not finished by then is cancelled and waited for
// before returning false. True only when every byte was written.
bool WriteMessageOverlapped(HANDLE pipe, const void* bytes, DWORD count, DWORD timeoutMs);

// Writes zero-terminated UTF-16 text as one message, without the terminator.
bool WriteTextMessage(HANDLE pipe, const wchar_t* text, DWORD timeoutMs);

// Reads one message of at most `capacity` bytes, waiting without a time limit.
// True when the read succeeded; `*received` then holds the byte count. A
// message larger than `capacity` fails (ERROR_MORE_DATA); `*error` holds the
// system error of any failure.
bool ReadMessageOverlapped(HANDLE pipe, void* buffer, DWORD capacity, DWORD* received, DWORD* error);

}  // namespace folvane
