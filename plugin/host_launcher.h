// One lister window's channel to its host process, and the operations that
// start, feed and stop that host.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shared/channel.h"
#include "shared/win/config_file.h"
#include "shared/win/handles.h"

namespace folvane {

// What ReplyDrainThread works with. The thread does not return when it stops
// reading: it parks (sets `stopped`, waits for `release`), so that its owner
// decides when it may run this module's code again. At process detach the
// loader lock keeps any thread from ending, and the module is unmapped right
// after; a thread that had not even started then would begin in unmapped code.
// `pipe` is the thread's own duplicate of the channel: the owner closes its
// handle whenever it is done, even while a slow thread has yet to notice the
// stop, and the thread closes this one once it is released.
class AnswerBoard;

struct ReplyDrain {
    UniqueFile pipe;
    // Shared with the threads that wait for an answer, which may outlive the record.
    std::shared_ptr<AnswerBoard> answers;
    std::atomic<bool> stop{false};
    UniqueHandle stopped;
    UniqueHandle release;
    UniqueHandle thread;
};

struct PluginInstance {
    HWND window = nullptr;              // the plug-in's child window, the registry key
    UniqueHandle hostProcess;           // null before the start and after a failed one
    UniqueFile pipe;                    // server end; invalid while there is no channel
    std::unique_ptr<ReplyDrain> drain;  // null when no drain thread runs
    std::wstring pipeName;
    // The light/dark state last passed to the host; empty while the file
    // manager has said nothing of its look.
    std::optional<bool> statedDark;
    ConfigFileStamp settings;  // Folvane.ini as it was when the host started
    HWND keepTimer = nullptr;  // while parked: the window whose timer ends the host
};

// The light/dark state to pass on when a lister's show flags say `dark`:
// empty when the host was told that already (`stated`), else the state, now
// recorded in `stated`. Dark is the only flag there is: its absence says
// "light" only once the file manager has shown that it speaks of its look at
// all (the host otherwise follows the system's setting).
std::optional<bool> ThemeToTell(std::optional<bool>& stated, bool dark);

inline constexpr DWORD kConnectWaitMs = 5000;
inline constexpr DWORD kCancelGraceMs = 200;
inline constexpr DWORD kReplyReadBytes = 4096;
inline constexpr DWORD kDrainStopWaitMs = 500;
inline constexpr DWORD kDrainCancelRetryMs = 20;
inline constexpr DWORD kHostExitWaitMs = 2000;
inline constexpr UINT kForcedExitCode = 1;

// Host program beside the plug-in; each build starts the host of its own
// architecture.
#ifdef _WIN64
inline constexpr const wchar_t* kHostProgramName = L"\\FolvaneHost.exe";
#else
inline constexpr const wchar_t* kHostProgramName = L"\\FolvaneHost_x86.exe";
#endif

// Creates the pipe, starts the host, waits for it to connect and sends
// `preamble` (each command the host needs before it shows anything) and the
// first LOAD. On false every handle it opened is closed again.
bool LaunchHost(PluginInstance& instance, const std::wstring& path, const std::vector<std::wstring>& preamble = {});

// A second handle of this process to the same pipe end; invalid when the
// system refuses it.
UniqueFile DuplicatePipe(HANDLE pipe);

// True only when the whole message was written within `timeoutMs`.
bool WritePipeMessage(HANDLE pipe, const void* bytes, DWORD count, DWORD timeoutMs);

// Writes UTF-16 text as one message (two bytes per character, no terminator).
bool WritePipeText(HANDLE pipe, const std::wstring& text, DWORD timeoutMs);

// Starts the thread that discards the host's replies; without one the
// replies stay in the pipe.
void StartReplyDrain(PluginInstance& instance);
// Stops it (see ReplyDrain); `processDetach` as for ShutdownInstance.
void StopReplyDrain(std::unique_ptr<ReplyDrain> drain, bool processDetach);

// Waits for any of `objects` while messages sent to this thread's windows go
// through (see ShutdownInstance): the index of the one that was signalled,
// or -1 when the time ran out or the wait failed.
int WaitDispatchingSentMessages(const HANDLE* objects, DWORD count, DWORD timeoutMs);

// Reads and discards the host's replies until the channel ends or it is told
// to stop, then parks (see ReplyDrain). `context` is the ReplyDrain.
DWORD WINAPI ReplyDrainThread(LPVOID context);

// CLOSE, stop the drain, wait for the host while messages sent to this thread
// go through (terminating it when it lingers), close every handle and free the
// record. A null record does nothing. At process detach (`processDetach`, the
// loader lock held) nothing waits for the host's own teardown: no CLOSE is
// sent, the host is terminated at once, and a parked drain thread is ended
// where it waits instead of being let return into code about to be unmapped.
void ShutdownInstance(std::unique_ptr<PluginInstance> instance, bool processDetach = false);

}  // namespace folvane
