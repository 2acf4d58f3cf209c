// The host's end of the command channel: one reader thread that turns
// commands into private messages for the dispatcher window.
#pragma once

#include <windows.h>

namespace folvane {

DWORD WINAPI PipeReaderThread(void* parameter);

// Writes zero-terminated text as one message without its terminator; waits
// without a time limit. Every caller ignores the result.
bool WritePipeReply(HANDLE pipe, const wchar_t* text);

// The dispatcher's answer to a command, on the session's pipe.
void ReplySta(const wchar_t* text);

}  // namespace folvane
