// The real plug-in and the real host, driven by the file-manager bench: the
// render window lives in the plug-in's pane, follows it, and leaves it on
// close; the host ends by itself with exit code 0.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "shared/win/handles.h"
#include "tests/win/support/test_support.h"

using namespace folvane;
using namespace folvane::test;

namespace {

std::wstring BinDirectory() { return ProgramDirectory() + L"\\..\\..\\bin"; }

// One report line: keyword and key=value fields (quoted values kept raw).
struct ReportLine {
    std::string keyword;
    std::map<std::string, std::string> fields;
};

ReportLine ParseLine(const std::string& line) {
    ReportLine r;
    std::size_t pos = line.find(' ');
    r.keyword = line.substr(0, pos);
    while (pos != std::string::npos && pos < line.size()) {
        const std::size_t start = pos + 1;
        const std::size_t eq = line.find('=', start);
        if (eq == std::string::npos) break;
        const std::string key = line.substr(start, eq - start);
        std::size_t end;
        if (eq + 1 < line.size() && line[eq + 1] == '"') {
            end = eq + 2;
            while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
            r.fields[key] = line.substr(eq + 2, end - eq - 2);
            ++end;
        } else {
            end = line.find(' ', eq);
            r.fields[key] = line.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
        }
        pos = end;
    }
    return r;
}

class BenchSession {
public:
    BenchSession(const std::wstring& report) : report_(report) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE read = nullptr, write = nullptr;
        ::CreatePipe(&read, &write, &sa, 0);
        stdinRead_.reset(read);
        stdinWrite_.reset(write);
        ::SetHandleInformation(write, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = read;
        si.hStdOutput = nullptr;
        si.hStdError = nullptr;
        std::wstring line = L"\"" + BinDirectory() + L"\\FolvaneBench.exe\" --plugin \"" + BinDirectory() +
                            L"\\Folvane.wlx64\" --report \"" + report + L"\" --stdin";
        PROCESS_INFORMATION pi{};
        if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
            process_.reset(pi.hProcess);
            ::CloseHandle(pi.hThread);
        }
        stdinRead_.reset();
    }
    ~BenchSession() {
        Send("quit");
        if (process_ && ::WaitForSingleObject(process_.get(), 15000) != WAIT_OBJECT_0)
            ::TerminateProcess(process_.get(), 1);
    }
    bool running() const { return process_.valid(); }
    void Send(const std::string& command) {
        const std::string line = command + "\n";
        DWORD written = 0;
        ::WriteFile(stdinWrite_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    // Sends `command`, then "echo TAG", and returns the report lines between.
    std::vector<ReportLine> Ask(const std::string& command, DWORD timeoutMs = 15000) {
        const std::string tag = "sync" + std::to_string(++counter_);
        Send(command);
        Send("echo " + tag);
        const ULONGLONG end = ::GetTickCount64() + timeoutMs;
        while (::GetTickCount64() < end) {
            std::istringstream in(ReadFileBytes(report_));
            std::vector<ReportLine> lines;
            std::string line;
            std::size_t index = 0;
            while (std::getline(in, line)) {
                if (index++ < consumed_) continue;
                if (line.rfind("echo ", 0) == 0 && line.find("\"" + tag + "\"") != std::string::npos) {
                    consumed_ = index;
                    return lines;
                }
                lines.push_back(ParseLine(line));
            }
            ::Sleep(50);
        }
        return {};
    }

private:
    std::wstring report_;
    UniqueHandle stdinRead_;
    UniqueHandle stdinWrite_;
    UniqueHandle process_;
    int counter_ = 0;
    std::size_t consumed_ = 0;
};

const ReportLine* Find(const std::vector<ReportLine>& lines, const std::string& keyword, const std::string& key = "",
                       const std::string& value = "") {
    for (const auto& l : lines) {
        if (l.keyword != keyword) continue;
        if (!key.empty()) {
            auto it = l.fields.find(key);
            if (it == l.fields.end() || it->second != value) continue;
        }
        return &l;
    }
    return nullptr;
}

}  // namespace

TEST(HostWithBench, RenderWindowLivesInThePaneFollowsItAndLeavesOnClose) {
    TempDir dir;
    ScopedRegistry registry;
    registry.SetDefault(L".fvhostbench\\shellex\\{8895b1c6-b41f-4c1c-a562-0d564250836f}",
                        L"{00000000-0000-0000-0000-0000000000E2}");
    const std::wstring log = dir / L"host.log";
    WriteFileBytes(dir / L"VORNHAL\\Folvane.ini", "[Logging]\r\nLogPath=" + ToUtf8(log) + "\r\n");
    ScopedEnv appdata(L"APPDATA", dir.path().c_str());
    const std::wstring file = dir / L"a sample \u00e4.fvhostbench";
    WriteFileBytes(file, "sample\r\n");

    BenchSession bench(dir / L"report.txt");
    ASSERT_TRUE(bench.running());
    auto lines = bench.Ask("load " + ToUtf8(file));
    const ReportLine* load = Find(lines, "load");
    ASSERT_NE(load, nullptr);
    ASSERT_EQ(load->fields.at("ok"), "1");
    const std::string pluginWindow = load->fields.at("hwnd");

    // The render window appears in the plug-in's window, owned by the host.
    const ReportLine* render = nullptr;
    const ReportLine* pane = nullptr;
    for (int attempt = 0; attempt < 40 && !render; ++attempt) {
        lines = bench.Ask("children");
        render = Find(lines, "child", "class", "FolvaneHostRender");
        bench.Ask("wait 100");
    }
    ASSERT_NE(render, nullptr);
    lines = bench.Ask("pane");
    pane = Find(lines, "pane");
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(render->fields.at("parent"), pluginWindow);
    EXPECT_EQ(render->fields.at("own"), "0");
    EXPECT_EQ(render->fields.at("visible"), "1");
    const std::string client = pane->fields.at("client");  // "W,H"
    EXPECT_EQ(render->fields.at("rect"), "0,0," + client);
    const DWORD hostPid = static_cast<DWORD>(std::stoul(render->fields.at("pid")));
    UniqueHandle host(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, hostPid));
    ASSERT_TRUE(host.valid());

    // A pane resize reaches the host as RESIZE and the render window follows.
    bench.Ask("resize 500 300");
    const ReportLine* resized = nullptr;
    for (int attempt = 0; attempt < 40; ++attempt) {
        bench.Ask("wait 100");
        lines = bench.Ask("children");
        resized = Find(lines, "child", "class", "FolvaneHostRender");
        if (resized && resized->fields.at("rect") == "0,0,500,300") break;
    }
    ASSERT_NE(resized, nullptr);
    EXPECT_EQ(resized->fields.at("rect"), "0,0,500,300");

    // Close: the host tears down, replies and exits by itself.
    lines = bench.Ask("close");
    ASSERT_NE(Find(lines, "close"), nullptr);
    ASSERT_EQ(::WaitForSingleObject(host.get(), 5000), WAIT_OBJECT_0);
    DWORD code = 99;
    ::GetExitCodeProcess(host.get(), &code);
    EXPECT_EQ(code, 0u);
    lines = bench.Ask("processes");
    ASSERT_NE(Find(lines, "processes"), nullptr);
    // Wine's desktop process may show up as the bench's child; no host may.
    EXPECT_EQ(Find(lines, "process", "exe", "FolvaneHost.exe"), nullptr);
    lines = bench.Ask("children");
    EXPECT_EQ(Find(lines, "child", "class", "FolvaneHostRender"), nullptr);

    const std::wstring text = ReadUtf16File(log);
    EXPECT_NE(text.find(L"] WM_HOST_CLOSE\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(L"CreateRenderWindowSta: plugin child rect = " + FromUtf8(client).replace(
                            FromUtf8(client).find(L','), 1, L"x")),
              std::wstring::npos);
}
