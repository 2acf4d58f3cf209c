// Shared set-up for the quick-mode tests: an STA with a render window, the
// preview rig registered with a fresh journal per test, and readers for the
// host log and the handlers' journal.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tests/win/support/test_support.h"

namespace folvane::quicktest {

struct JournalEntry {
    unsigned long long time = 0;
    unsigned long pid = 0;
    unsigned long obj = 0;
    std::wstring cls;
    std::wstring event;
    std::wstring Text() const { return cls + L" " + event; }
};

// Parses "<time> pid=<pid> obj=<n> <Class> <event>" lines.
std::vector<JournalEntry> ReadJournal(const std::wstring& path);
// "Class event" of each entry, QI lines dropped (COM may forward one query
// twice), in order.
std::vector<std::wstring> CallsOf(const std::vector<JournalEntry>& entries);
using test::ReadLogMessages;
// The lines TryLoadHandlerSta writes: its header and the indented step lines.
std::vector<std::wstring> LoadLines(const std::vector<std::wstring>& messages);

// Position of the first element equal to `text`, or -1.
int IndexOf(const std::vector<std::wstring>& lines, const std::wstring& text);

// Folder of the rig's binaries in the build tree.
std::wstring RigDirectory();

// A visible top-level window with a client area of width x height.
HWND CreateTestWindow(int width, int height);

std::wstring HandleText(HWND window);  // as "%p" prints it

}  // namespace folvane::quicktest
