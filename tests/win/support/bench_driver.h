// End-to-end tests drive the file-manager bench (tests/fixtures/bench) as a
// separate process through its standard input and read its report back; the
// host's log and a screenshot of the X display are read the same way.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "shared/win/handles.h"
#include "tests/win/support/test_support.h"

namespace folvane::test {

// The build's bin folder (bench, plug-in, host), seen from a test program in
// <build>/tests/<area>.
std::wstring BinDirectory();

// One "child" line of the bench's report.
struct BenchChild {
    HWND hwnd = nullptr;
    HWND parent = nullptr;
    DWORD pid = 0;
    std::string className;
    RECT rect{};  // in the pane's client coordinates
    RECT screen{};
    bool visible = false;
    std::wstring text;
};

// The value of " key=" in a report line, as written (quotes kept).
std::string ReportField(const std::string& line, const std::string& key);
BenchChild ParseBenchChild(const std::string& line);

// FolvaneBench.exe with the x64 plug-in loaded (or the one at `pluginPath`),
// reading commands from a pipe. Ended with "quit" (or killed after 30 s) at
// the end of the scope.
class Bench {
public:
    explicit Bench(const std::wstring& report, const std::wstring& pluginPath = {});
    ~Bench();
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;
    bool started() const { return process_.valid(); }
    void Send(const std::wstring& command);
    std::vector<std::string> Lines() const;
    std::size_t Count(const std::string& start) const;
    // Sends `command` and waits until a new report line starting with
    // `reply` appears; returns that line, or an empty one after `limitMs`.
    std::string Ask(const std::wstring& command, const std::string& reply, DWORD limitMs = 20000);
    // Runs "children" and returns the descendants it reported.
    std::vector<BenchChild> Children();
    // Whether the bench process is still running.
    bool Alive() const;
    HANDLE process() const { return process_.get(); }

private:
    std::wstring report_;
    UniqueHandle input_;
    UniqueHandle process_;
};

const BenchChild* FindChild(const std::vector<BenchChild>& children, const std::string& className,
                            const wchar_t* text = nullptr);

// A host log (UTF-16LE) read afresh on every call.
class HostLogFile {
public:
    explicit HostLogFile(std::wstring path) : path_(std::move(path)) {}
    std::wstring Text() const { return ReadUtf16File(path_); }
    bool WaitFor(const std::wstring& part, DWORD limitMs = 30000) const;
    std::size_t CountOf(const std::wstring& part) const;

private:
    std::wstring path_;
};

// A screenshot of the whole X display as RGB rows.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::string rgb;
    COLORREF At(int x, int y) const;
};

bool ReadPpm(const std::string& bytes, Screenshot* shot);

// Under Wine: takes a screenshot of the display with ImageMagick's import
// into `ppmPath` (a path without spaces) and reads it. False elsewhere or on
// failure.
bool TakeScreenshot(const std::wstring& ppmPath, Screenshot* shot);

}  // namespace folvane::test
