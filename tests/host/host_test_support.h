// What the in-process tests of every host area share: the host's log captured
// for a scope, and an in-process host (the plug-in's pane, the render and
// dispatcher windows and the pipe, as the host program sets them up).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "shared/win/handles.h"
#include "tests/win/support/test_support.h"

namespace folvane::test {

// The host's log going to a fresh file for the scope, the settings at their
// defaults around it; lines read back without their time and pid prefix.
class CapturedLog {
public:
    // `path` empty: a file of its own under the system temporary folder,
    // deleted at the end.
    explicit CapturedLog(const std::wstring& path = L"");
    ~CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;
    const std::wstring& path() const { return path_; }
    std::vector<std::wstring> Messages() const;
    bool Contains(const std::wstring& message) const;
    // Messages that start with `prefix`.
    std::vector<std::wstring> Starting(const std::wstring& prefix) const;

private:
    std::wstring path_;
    bool ownFile_ = false;
};

class InProcessHost {
public:
    InProcessHost();
    ~InProcessHost();
    InProcessHost(const InProcessHost&) = delete;
    InProcessHost& operator=(const InProcessHost&) = delete;

    HWND pane() const { return pane_; }
    // Posts as the command server would.
    void PostLoad(const std::wstring& path);
    void PostResize(int width, int height);
    // Dispatches this thread's messages for `ms` milliseconds.
    static void Pump(DWORD ms);
    // Dispatches every message already queued, and those they post, but no
    // timer: what a timer defers cannot have run when this returns.
    static void DispatchQueued();
    // Set once Pump has taken the quit message off the queue.
    static inline bool quitSeen = false;
    // Replies written to the pipe so far (each message one entry), consumed.
    std::vector<std::wstring> TakeReplies();
    // Log lines without their prefix.
    std::vector<std::wstring> LogLines() const;
    bool LogHas(const std::wstring& line) const;
    std::vector<std::wstring> LogStarting(const std::wstring& prefix) const { return log_.Starting(prefix); }

private:
    TempDir dir_;
    CapturedLog log_{dir_ / L"host.log"};
    HWND frame_ = nullptr;
    HWND pane_ = nullptr;
    UniqueFile server_;
    UniqueFile client_;
};

// Destroys the host's windows and resets every subsystem's state.
void ResetSession();

}  // namespace folvane::test
