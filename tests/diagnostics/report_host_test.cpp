// The host program writes the report once it has answered its first LOAD
// when ReportPath is set, and starts nothing for it otherwise; this test
// plays the plug-in's part.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/channel.h"
#include "shared/win/handles.h"
#include "shared/win/overlapped_io.h"
#include "tests/win/support/test_support.h"

using namespace folvane;
using namespace folvane::test;

namespace {

const std::wstring kShellex = L"\\shellex\\{8895B1C6-B41F-4C1C-A562-0D564250836F}";
const std::wstring kClass = L"{90000000-0000-0000-0000-0000000000F7}";

std::wstring HostPath() { return ProgramDirectory() + L"\\..\\..\\bin\\" + kHostFile; }

std::vector<std::wstring> LogMessages(const std::wstring& path) { return ReadLogMessages(path); }

bool AnyStartsWith(const std::vector<std::wstring>& lines, const std::wstring& prefix) {
    for (const auto& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// One host with its pane, pipe, INI and log in a private folder.
class HostRun {
public:
    explicit HostRun(const std::wstring& reportPath) {
        log_ = dir_ / L"log\\host.log";
        std::string ini = "[Logging]\r\nLogPath=" + ToUtf8(log_) + "\r\n[PreviewHandlers]\r\n";
        if (!reportPath.empty()) ini += "ReportPath=" + ToUtf8(reportPath) + "\r\n";
        WriteFileBytes(dir_ / L"VORNHAL\\Folvane.ini", ini);
        env_ = std::make_unique<ScopedEnv>(L"APPDATA", dir_.path().c_str());
        frame_.reset(::CreateWindowExW(0, L"STATIC", L"report", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 0,
                                       0, 400, 300, nullptr, nullptr, nullptr, nullptr));
        pane_ = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 300, 200,
                                  frame_.get(), nullptr, nullptr, nullptr);
        static unsigned counter = 0;
        pipeName_ = FormatPipeName(::GetCurrentProcessId(), 7000 + counter++);
        pipe_.reset(::CreateNamedPipeW(pipeName_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, kPipeBufferBytes,
                                       kPipeBufferBytes, 0, nullptr));
    }
    ~HostRun() { Stop(); }

    bool StartAndConnect() {
        std::wstring line = L"\"" + HostPath() + L"\" --hwnd " +
                            std::to_wstring(reinterpret_cast<std::uintptr_t>(pane_)) + L" --pipe \"" + pipeName_ +
                            L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!pipe_ || !::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                        nullptr, &si, &pi))
            return false;
        process_.reset(pi.hProcess);
        UniqueHandle thread(pi.hThread);
        return ConnectPipePumping(pipe_.get(), 20000);
    }

    // Pumps until the log holds `line`, at most `ms`.
    bool WaitForLogLine(const std::wstring& line, DWORD ms) {
        for (DWORD waited = 0; waited < ms; waited += 50) {
            for (const auto& message : LogMessages(log_))
                if (message == line) return true;
            PumpMessages(50);
        }
        return false;
    }

    // Sends LOAD for `path` and waits (pumping) for the host's answer; empty
    // when none came.
    std::wstring Load(const std::wstring& path) {
        const std::wstring command = FormatLoadCommand(path);
        if (!WriteTextMessage(pipe_.get(), command.c_str(), 3000)) return L"";
        UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.get();
        wchar_t reply[256] = {};
        DWORD got = 0;
        if (!::ReadFile(pipe_.get(), reply, sizeof reply - sizeof(wchar_t), nullptr, &overlapped) &&
            ::GetLastError() != ERROR_IO_PENDING)
            return L"";
        if (!PumpWait(event.get(), 30000)) {
            ::CancelIoEx(pipe_.get(), &overlapped);
            ::GetOverlappedResult(pipe_.get(), &overlapped, &got, TRUE);
            return L"";
        }
        if (!::GetOverlappedResult(pipe_.get(), &overlapped, &got, FALSE)) return L"";
        return std::wstring(reply, got / sizeof(wchar_t));
    }

    // CLOSE, then the process ends (or is ended); its exit code, or
    // STILL_ACTIVE when it had to be ended.
    DWORD Stop() {
        if (!process_) return exitCode_;
        WriteTextMessage(pipe_.get(), L"CLOSE\n", 3000);
        if (PumpWait(process_.get(), 5000)) {
            ::GetExitCodeProcess(process_.get(), &exitCode_);
        } else {
            ::TerminateProcess(process_.get(), 1);
            ::WaitForSingleObject(process_.get(), 5000);
        }
        process_.reset();
        return exitCode_;
    }

    const std::wstring& log() const { return log_; }
    std::wstring operator/(const std::wstring& name) const { return dir_ / name; }

private:
    TempDir dir_;
    std::wstring log_;
    std::unique_ptr<ScopedEnv> env_;
    UniqueWindow frame_;
    HWND pane_ = nullptr;
    std::wstring pipeName_;
    UniqueFile pipe_;
    UniqueHandle process_;
    DWORD exitCode_ = STILL_ACTIVE;
};

}  // namespace

TEST(ReportFromHost, ReportPathSetWritesTheReportAfterTheFirstAnswer) {
    ScopedRegistry reg(HKEY_CLASSES_ROOT);
    // Sorts before the keys other test programs add and remove meanwhile.
    reg.SetDefault(L".0folvanehostreport" + kShellex, kClass.c_str());

    TempDir reports;
    const std::wstring reportPath = reports / L"sub\\handlers.txt";
    HostRun host(reportPath);
    ASSERT_TRUE(host.StartAndConnect());
    // Connected and idle: the scan waits for the first preview's answer.
    PumpMessages(1000);
    EXPECT_FALSE(AnyStartsWith(LogMessages(host.log()), L"AvailableHandlers"));

    const std::wstring file = host / L"sample.fvnobodypreviews";
    WriteFileBytes(file, "sample\r\n");
    EXPECT_FALSE(host.Load(file).empty()) << "the LOAD was answered";
    ASSERT_TRUE(host.WaitForLogLine(L"AvailableHandlers report: wrote '" + reportPath + L"'", 60000));
    EXPECT_EQ(host.Stop(), 0u);

    const auto messages = LogMessages(host.log());
    EXPECT_TRUE(AnyStartsWith(messages, L"AvailableHandlers report: HKCR: "));
    const std::string bytes = ReadFileBytes(reportPath);
    ASSERT_GT(bytes.size(), 3u);
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    const std::wstring text = FromUtf8(bytes.substr(3));
    EXPECT_EQ(text.rfind(L"Folvane \u2014 installed preview handlers", 0), 0u);
    EXPECT_NE(text.find(L"\r\n;.0folvanehostreport=" + kClass + L"   "), std::wstring::npos);
    EXPECT_FALSE(FileExists(reportPath + L".tmp"));
}

// CLOSE right after the first answer, while the scan may still run: the
// host stops the scan, waits for it and exits normally.
TEST(ReportFromHost, CloseDuringTheScanEndsTheHostCleanly) {
    TempDir reports;
    const std::wstring reportPath = reports / L"handlers.txt";
    HostRun host(reportPath);
    ASSERT_TRUE(host.StartAndConnect());
    const std::wstring file = host / L"sample.fvnobodypreviews";
    WriteFileBytes(file, "sample\r\n");
    EXPECT_FALSE(host.Load(file).empty());
    EXPECT_EQ(host.Stop(), 0u);
    const auto messages = LogMessages(host.log());
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(AnyStartsWith(messages, L"AvailableHandlers report: wrote '") ||
                AnyStartsWith(messages, L"AvailableHandlers report: stopped before it was complete"));
    EXPECT_TRUE(AnyStartsWith(messages, L"WM_HOST_CLOSE")) << "the close path ran";
    EXPECT_FALSE(FileExists(reportPath + L".tmp"));
}

TEST(ReportFromHost, EmptyReportPathGivesNoReportAndNoLine) {
    HostRun host(L"");
    ASSERT_TRUE(host.StartAndConnect());
    // The host is up to its pipe; a report would be under way by now and take
    // a fraction of this.
    PumpMessages(1000);
    host.Stop();
    const auto messages = LogMessages(host.log());
    ASSERT_TRUE(AnyStartsWith(messages, L"wmain: plugin-child=")) << "the host logged";
    EXPECT_FALSE(AnyStartsWith(messages, L"AvailableHandlers"));
    EXPECT_FALSE(AnyStartsWith(messages, L"FindPreviewHandlerClsid:")) << "no extension was resolved";
}
