/*
 * Reads the command channel on a thread of its own and posts the work to the dispatcher window, so
 * that the views are touched on the STA thread. The reader itself answers just unknown commands
 * and failed posts; the other answers come through ReplySta. CLOSE, a failed read and an empty one
 * all end the loop and post the same WM_HOST_CLOSE, so a broken pipe also ends the host.
 */
#include "host/orchestration/command_server.h"

#include <cstdint>
#include <vector>

#include "host/base/log.h"
#include "host/base/messages.h"
#include "host/base/session.h"
#include "shared/channel.h"
#include "shared/win/overlapped_io.h"

namespace folvane {

// The session's dispatcher window must exist before this thread starts: PostMessageW with a null
// window posts to the calling thread's own queue, which this loop does not read.
DWORD WINAPI PipeReaderThread(void*) {
    HostSession& s = Session();
    // One character more than a read may fill, for the terminator.
    std::vector<std::uint8_t> buffer(kMaxMessageBytes + 2);
    for (;;) {
        // Loaded again for each read, because PipeConnection::Withdraw swaps in an invalid handle
        // to stop the loop.
        const HANDLE pipe = s.pipe.load();
        DWORD received = 0;
        DWORD error = 0;
        if (!ReadMessageOverlapped(pipe, buffer.data(), static_cast<DWORD>(kMaxMessageBytes), &received, &error) ||
            received == 0) {
            break;
        }
        const Command command = ParseCommand(DecodeMessage(buffer.data(), received));
        bool closing = false;
        switch (command.kind) {
            case Command::Kind::Load: {
                if (!PostLoadMessage(s.staWindow.load(), command.path)) WritePipeReply(pipe, kReplyPostFailed);
                break;
            }
            case Command::Kind::Resize:
                ::PostMessageW(s.staWindow.load(), WM_HOST_RESIZE,
                               static_cast<WPARAM>(PackResize(command.width, command.height)), 0);
                break;
            case Command::Kind::DroppedResize: break;
            case Command::Kind::Close: closing = true; break;
            case Command::Kind::Focus:
                if (!::PostMessageW(s.staWindow.load(), WM_HOST_FOCUS, 0, 0)) WritePipeReply(pipe, kReplyPostFailed);
                break;
            case Command::Kind::View:
                if (!PostViewRequest(s.staWindow.load(), command.view))
                    WritePipeReply(pipe, FormatViewAnswer(command.view.number, false).c_str());
                break;
            case Command::Kind::Theme:
                ::PostMessageW(s.staWindow.load(), WM_HOST_THEME, command.dark ? 1 : 0, 0);
                break;
            case Command::Kind::Lister:
                HostLog(L"LISTER: the file manager speaks lister interface %lu.%lu", command.versionHigh,
                        command.versionLow);
                break;
            case Command::Kind::Unknown: WritePipeReply(pipe, kReplyUnknown); break;
            case Command::Kind::Park:
                if (!::PostMessageW(s.staWindow.load(), WM_HOST_PARK, 0, 0)) WritePipeReply(pipe, kReplyPostFailed);
                break;
            case Command::Kind::Adopt:
                // Stored before the post, since OnAdoptRequestSta takes it with an exchange. After
                // two quick ADOPTs the first message may take the newer window; the second then
                // finds null and does nothing.
                s.adoptWindow.store(reinterpret_cast<HWND>(static_cast<INT_PTR>(command.window)));
                if (!::PostMessageW(s.staWindow.load(), WM_HOST_ADOPT, 0, 0)) WritePipeReply(pipe, kReplyPostFailed);
                break;
            case Command::Kind::DroppedAdopt: break;
        }
        // A break inside the switch leaves only the switch, hence the flag.
        if (closing) break;
    }
    ::PostMessageW(s.staWindow.load(), WM_HOST_CLOSE, 0, 0);
    return 0;
}

bool WritePipeReply(HANDLE pipe, const wchar_t* text) { return WriteTextMessage(pipe, text, kWriteTimeoutMs); }

void ReplySta(const wchar_t* text) { WritePipeReply(Session().pipe.load(), text); }

}  // namespace folvane
