/*
 * Sends reply text over the pipe, passing INFINITE as the time limit.
 */
#include "host/command_server.h"

#include "shared/win/overlapped_io.h"

namespace folvane {

DWORD WINAPI PipeReaderThread(void*) { return 0; }

bool WritePipeReply(HANDLE pipe, const wchar_t* text) { return WriteTextMessage(pipe, text, INFINITE); }

}  // namespace folvane
