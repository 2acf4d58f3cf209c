// The fallback panel end to end: the bench (a file-manager stand-in) loads the
// real plug-in, which starts the real host; the test reads the pane back,
// presses the unblock button and checks the screen.
#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/files/zone_mark.h"
#include "shared/win/handles.h"
#include "tests/files/files_win_support.h"
#include "tests/win/support/test_support.h"

using namespace folvane;
using namespace folvane::test;

namespace {

constexpr const wchar_t* kHandlerKey = L"\\shellex\\{8895B1C6-B41F-4C1C-A562-0D564250836F}";
// Registered as the handler but never as a class: loading it gives
// REGDB_E_CLASSNOTREG, the "no handler" case.
constexpr const wchar_t* kMissingClass = L"{F0F0F0F0-0000-4000-8000-00000000F1E5}";

std::wstring BinDirectory() { return ProgramDirectory() + L"\\..\\..\\bin"; }

// Reverses the bench's escaping of a quoted report value.
std::string Unescape(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 >= value.size()) {
            out += value[i];
            continue;
        }
        const char c = value[++i];
        if (c == 'n') out += '\n';
        else if (c == 'r') out += '\r';
        else if (c == 't') out += '\t';
        else if (c == 'x' && i + 2 < value.size()) {
            out += static_cast<char>(std::strtol(value.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else out += c;
    }
    return out;
}

struct Child {
    HWND hwnd = nullptr;
    std::string className;
    RECT screen{};
    std::wstring text;
};

std::string Field(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return {};
    const std::size_t start = at + key.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
}

Child ParseChild(const std::string& line) {
    Child child;
    child.hwnd = reinterpret_cast<HWND>(static_cast<INT_PTR>(std::strtoll(Field(line, "hwnd").c_str(), nullptr, 16)));
    const std::string cls = Field(line, "class");
    child.className = cls.size() >= 2 ? cls.substr(1, cls.size() - 2) : cls;
    std::sscanf(Field(line, "screen").c_str(), "%ld,%ld,%ld,%ld", &child.screen.left, &child.screen.top,
                &child.screen.right, &child.screen.bottom);
    const std::size_t text = line.find(" text=\"");
    if (text != std::string::npos) {
        std::string raw = line.substr(text + 7);
        if (!raw.empty() && raw.back() == '"') raw.pop_back();
        child.text = FromUtf8(Unescape(raw));
    }
    return child;
}

// The bench, driven line by line through its standard input.
class Bench {
public:
    Bench(const std::wstring& report) : report_(report) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE read = nullptr;
        HANDLE write = nullptr;
        if (!::CreatePipe(&read, &write, &sa, 0)) return;
        UniqueHandle readEnd(read);
        input_.reset(write);
        ::SetHandleInformation(write, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = read;
        std::wstring line = L"\"" + BinDirectory() + L"\\FolvaneBench.exe\" --plugin \"" + BinDirectory() +
                            L"\\Folvane.wlx64\" --report \"" + report + L"\" --stdin";
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return;
        process_.reset(pi.hProcess);
        UniqueHandle thread(pi.hThread);
    }
    ~Bench() {
        Send(L"quit");
        input_.reset();
        if (process_ && ::WaitForSingleObject(process_.get(), 30000) != WAIT_OBJECT_0)
            ::TerminateProcess(process_.get(), 1);
    }
    bool started() const { return process_.valid(); }
    void Send(const std::wstring& command) {
        const std::string bytes = ToUtf8(command) + "\n";
        DWORD written = 0;
        if (input_) ::WriteFile(input_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFileBytes(report_));
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }
    // Runs "children" and returns the descendants it reported.
    std::vector<Child> Children() {
        const std::size_t before = Count("children ");
        Send(L"children");
        std::vector<Child> children;
        if (!PollUntil([&] { return Count("children ") > before; }, 20000)) return children;
        std::size_t seen = 0;
        std::vector<Child> current;
        for (const std::string& line : Lines()) {
            if (line.rfind("child ", 0) == 0) current.push_back(ParseChild(line));
            if (line.rfind("children ", 0) == 0) {
                if (++seen > before) return current;
                current.clear();
            }
        }
        return children;
    }
    std::size_t Count(const std::string& start) const {
        std::size_t n = 0;
        for (const std::string& line : Lines()) n += line.rfind(start, 0) == 0;
        return n;
    }

private:
    std::wstring report_;
    UniqueHandle input_;
    UniqueHandle process_;
};

class HostLogFile {
public:
    explicit HostLogFile(std::wstring path) : path_(std::move(path)) {}
    std::wstring Text() const { return ReadUtf16File(path_); }
    bool WaitFor(const std::wstring& part, DWORD limitMs = 30000) const {
        return PollUntil([&] { return Text().find(part) != std::wstring::npos; }, limitMs);
    }
    std::size_t CountOf(const std::wstring& part) const {
        const std::wstring text = Text();
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

private:
    std::wstring path_;
};

const Child* FindChild(const std::vector<Child>& children, const std::string& className,
                       const wchar_t* text = nullptr) {
    for (const Child& c : children)
        if (c.className == className && (!text || c.text == text)) return &c;
    return nullptr;
}

const Child* FindUnblockButton(const std::vector<Child>& children) {
    return FindChild(children, "Button", L"Unblock this file");
}

// A screenshot of the whole X display as RGB rows, read from a PPM file.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::string rgb;
    COLORREF At(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
        return RGB(static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
                   static_cast<unsigned char>(rgb[i + 2]));
    }
};

bool ReadPpm(const std::string& bytes, Screenshot* shot) {
    std::size_t pos = 0;
    auto token = [&]() {
        for (;;) {
            while (pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
            if (pos < bytes.size() && bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
                continue;
            }
            break;
        }
        const std::size_t start = pos;
        while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
        return bytes.substr(start, pos - start);
    };
    if (token() != "P6") return false;
    shot->width = std::atoi(token().c_str());
    shot->height = std::atoi(token().c_str());
    const int maxValue = std::atoi(token().c_str());
    if ((maxValue != 255 && maxValue != 65535) || shot->width <= 0 || shot->height <= 0) return false;
    ++pos;
    const std::size_t sampleBytes = maxValue == 255 ? 1 : 2;
    const std::size_t samples = static_cast<std::size_t>(shot->width) * static_cast<std::size_t>(shot->height) * 3;
    if (bytes.size() < pos + samples * sampleBytes) return false;
    shot->rgb.resize(samples);
    for (std::size_t i = 0; i < samples; ++i) shot->rgb[i] = bytes[pos + i * sampleBytes];  // high byte first
    return true;
}

}  // namespace

TEST(FallbackEndToEnd, PanelAndUnblockThroughPluginAndHost) {
    if (::GetFileAttributesW((BinDirectory() + L"\\FolvaneHost.exe").c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "host not built";
    TempDir work;
    TempDir appdata;
    ScopedEnv env(L"APPDATA", appdata.path().c_str());
    const std::wstring logPath = work / L"host.log";
    WriteFileBytes(appdata / L"VORNHAL\\Folvane.ini",
                   "[Logging]\r\nLogPath=" + ToUtf8(logPath) +
                       "\r\n[Mode]\r\nWord=full\r\nFullLoadDelayMs=0\r\n[AutoFallback]\r\nWord=false\r\n");
    ScopedRegistry registry(HKEY_CLASSES_ROOT);
    registry.SetDefault(std::wstring(L".folvfiletest") + kHandlerKey, kMissingClass);
    registry.SetDefault(std::wstring(L".docx") + kHandlerKey, kMissingClass);

    const std::wstring plain = work / L"nohandler.folvfiletest";
    WriteFileBytes(plain, "hello");
    const std::wstring marked = work / L"marked.docx";
    WriteFileBytes(marked, "not really a document");
    WriteFileBytes(marked + L":Zone.Identifier",
                   "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://downloads.example/marked.docx\r\n");

    const HostLogFile log(logPath);
    Bench bench(work / L"report.txt");
    ASSERT_TRUE(bench.started());

    // A file whose handler class is not there: the panel explains it.
    bench.Send(L"load " + plain);
    ASSERT_TRUE(log.WaitFor(L"  ShowFallbackSta: displayed fallback UI (hr=0x80040154)")) << log.Text();
    std::vector<Child> children = bench.Children();
    const Child* panel = FindChild(children, "Edit");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->text.rfind(L"No MS Office preview handler is registered for this file.\r\n", 0), 0u) << panel->text;
    EXPECT_NE(panel->text.find(L"  Name:        nohandler.folvfiletest\r\n  Path:        " + plain + L"\r\n"),
              std::wstring::npos);
    EXPECT_NE(panel->text.find(L"  Size:        5 B  (5 bytes)\r\n"), std::wstring::npos);
    EXPECT_EQ(FindUnblockButton(children), nullptr);

    // A downloaded Word file in full mode: Office is never started, the
    // panel offers to unblock.
    bench.Send(L"next " + marked);
    ASSERT_TRUE(log.WaitFor(L"  ShowFallbackSta: MOTW detected (ZoneId=3), Unblock button shown")) << log.Text();
    ASSERT_TRUE(log.WaitFor(L"  ShowFallbackSta: displayed fallback UI (hr=0x80070005)")) << log.Text();
    EXPECT_NE(log.Text().find(L"  full mode: MOTW-blocked (zoneId=3)"), std::wstring::npos);
    children = bench.Children();
    panel = FindChild(children, "Edit");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->text.rfind(L"This file is blocked because Windows marked it as coming\r\n", 0), 0u);
    EXPECT_NE(panel->text.find(L"  Came from:   https://downloads.example/marked.docx\r\n"), std::wstring::npos);
    const Child* button = FindUnblockButton(children);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text, L"Unblock this file");
    EXPECT_EQ(button->screen.right - button->screen.left, 320);
    EXPECT_EQ(button->screen.bottom - button->screen.top, 36);
    EXPECT_EQ(panel->screen.bottom - button->screen.bottom, 8);

    // What the user sees: the button's red on the X display.
    const std::string shotUnix = UnixPathOf(work / L"shot.ppm");
    if (RunningUnderWine() && !shotUnix.empty() && shotUnix.find(' ') == std::string::npos) {
        ::Sleep(500);  // let the X server take the last paint
        ASSERT_TRUE(StartUnixProgram("/usr/bin/import -window root -depth 8 " + shotUnix));
        Screenshot shot;
        ASSERT_TRUE(PollUntil([&] { return ReadPpm(ReadFileBytes(work / L"shot.ppm"), &shot); }, 20000));
        const RECT& r = button->screen;
        ASSERT_LT(r.right, shot.width);
        ASSERT_LT(r.bottom, shot.height);
        EXPECT_EQ(shot.At(r.left + 4, r.top + 4), RGB(160, 32, 32));
        EXPECT_EQ(shot.At(r.right - 5, r.bottom - 5), RGB(160, 32, 32));
        EXPECT_EQ(shot.At(r.left, r.top + 10), RGB(80, 8, 8));
        int white = 0;
        for (int y = r.top + 6; y < r.bottom - 6; ++y)
            for (int x = r.left + 40; x < r.right - 40; ++x) white += shot.At(x, y) == RGB(255, 255, 255);
        EXPECT_GT(white, 20) << "the caption";
    }

    // Pressing the button removes the mark and loads the file again.
    ASSERT_TRUE(::PostMessageW(button->hwnd, BM_CLICK, 0, 0));
    ASSERT_TRUE(log.WaitFor(L"WM_HOST_UNBLOCK_AND_RELOAD: DeleteFile('" + marked + L":Zone.Identifier') -> OK"))
        << log.Text();
    EXPECT_EQ(ReadZoneMark(marked).zoneId, -1);
    EXPECT_EQ(ReadFileBytes(marked), "not really a document");
    ASSERT_TRUE(PollUntil([&] {
        const std::wstring text = log.Text();
        const std::size_t ok = text.find(L":Zone.Identifier') -> OK");
        return ok != std::wstring::npos && text.find(L"ShowFallbackSta: displayed fallback UI", ok) != std::wstring::npos;
    }, 30000)) << log.Text();
    const std::wstring text = log.Text();
    const std::size_t ok = text.find(L":Zone.Identifier') -> OK");
    EXPECT_NE(text.find(L"LoadFileWithModeSta: app=1 mode=full", ok), std::wstring::npos) << "reloaded in full mode";
    children = bench.Children();
    EXPECT_EQ(FindUnblockButton(children), nullptr) << "no mark: no button";
    if (HasFailure()) std::cout << ToUtf8(log.Text());
    bench.Send(L"close");
}
