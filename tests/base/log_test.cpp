/*
 * Tests the host log through the files it leaves behind: line format, length limit, when the file
 * is opened and how it is shared, and what happens on shutdown. A test points the log at a path in
 * its own temporary folder with RestartLog, logs through HostLog, then reads the file back and
 * takes its lines apart with SplitPrefix. Log and configuration are global to the process, so the
 * fixture resets both after each test. The program has its own wmain because one test starts it
 * twice more as a plain log writer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cwctype>
#include <string>
#include <vector>

#include "host/base/log.h"
#include "host/base/settings.h"
#include "shared/win/config_file.h"
#include "shared/win/handles.h"
#include "tests/win/support/test_support.h"

using namespace folvane;
using namespace folvane::test;

namespace {

// Each test starts with a fresh log state pointing at `path`.
void RestartLog(const std::wstring& path) {
    // Shutting down first ends the previous log, and the fresh HostConfig drops settings an
    // earlier test or configuration file left, before the new path is set.
    LogShutdown();
    Config() = HostConfig{};
    Config().logPath = path;
    LogStartup();
}

std::vector<std::wstring> Lines(const std::wstring& text) { return SplitCrLfLines(text); }

// "[hh:mm:ss.mmm pid=N] " and what follows.
bool SplitPrefix(const std::wstring& line, unsigned long* pid, std::wstring* message) {
    // The shortest line accepted has 21 characters: 13 for "[hh:mm:ss.mmm", 5 for " pid=", one
    // digit and "] ". The size check comes first, so the fixed indexes below stay inside the line.
    if (line.size() < 21 || line[0] != L'[' || line[3] != L':' || line[6] != L':' || line[9] != L'.') return false;
    for (int i : {1, 2, 4, 5, 7, 8, 10, 11, 12})
        if (!std::iswdigit(line[i])) return false;
    if (line.compare(13, 5, L" pid=") != 0) return false;
    // The search starts at the first digit of the process id and takes the first "] ", so brackets
    // in the message do no harm. With pid=42 the bracket is at 20: two digits are read from 18 and
    // the message starts at 22.
    const std::size_t close = line.find(L"] ", 18);
    if (close == std::wstring::npos) return false;
    *pid = std::stoul(line.substr(18, close - 18));
    *message = line.substr(close + 2);
    return true;
}

// Names in `folder`, in the order the file system lists them.
std::vector<std::wstring> Entries(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry{};
    UniqueFind find(::FindFirstFileW((folder + L"\\*").c_str(), &entry));
    // A folder that cannot be listed gives the same empty result as one without entries.
    if (!find) return names;
    do {
        const std::wstring name = entry.cFileName;
        // The listing includes the folder itself and its parent; without this check an empty
        // folder would not give an empty result.
        if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(find.get(), &entry));
    return names;
}

// TearDown closes the log before dir_ is destroyed, which matters because the log file cannot be
// deleted while it is open.
class HostLogTest : public ::testing::Test {
protected:
    void TearDown() override {
        LogShutdown();
        Config() = HostConfig{};
    }
    TempDir dir_;
};

}  // namespace

TEST_F(HostLogTest, LinesHavePrefixMessageAndLineEndInUtf16) {
    const std::wstring path = dir_ / L"a\\b\\c\\host.log";  // folders do not exist yet
    RestartLog(path);
    HostLog(L"wmain: plugin-child=0x%p pipe='%ls'", reinterpret_cast<void*>(0x1234), L"\\\\.\\pipe\\x");
    HostLog(L"  CoInitializeEx -> 0x%08lX", 0ul);
    const std::string bytes = ReadFileBytes(path);
    ASSERT_GE(bytes.size(), 2u);
    // In little-endian UTF-16 the opening bracket is the bytes 5B 00; a byte-order mark would put
    // FF FE before them.
    EXPECT_EQ(bytes[0], '[') << "no byte-order mark";
    EXPECT_EQ(bytes[1], '\0');
    const auto lines = Lines(ReadUtf16File(path));
    ASSERT_EQ(lines.size(), 2u);
    unsigned long pid = 0;
    std::wstring message;
    ASSERT_TRUE(SplitPrefix(lines[0], &pid, &message)) << lines[0];
    EXPECT_EQ(pid, ::GetCurrentProcessId());
    // %p writes every digit of a pointer: 16 on x64, 8 on x86.
#ifdef _WIN64
    EXPECT_EQ(message, L"wmain: plugin-child=0x0000000000001234 pipe='\\\\.\\pipe\\x'");
#else
    EXPECT_EQ(message, L"wmain: plugin-child=0x00001234 pipe='\\\\.\\pipe\\x'");
#endif
    ASSERT_TRUE(SplitPrefix(lines[1], &pid, &message));
    EXPECT_EQ(message, L"  CoInitializeEx -> 0x00000000");
}

TEST_F(HostLogTest, LongMessagesAreCutAt1023Characters) {
    const std::wstring path = dir_ / L"host.log";
    RestartLog(path);
    const std::wstring text(2000, L'z');
    HostLog(L"%ls", text.c_str());
    const auto lines = Lines(ReadUtf16File(path));
    ASSERT_EQ(lines.size(), 1u);
    unsigned long pid = 0;
    std::wstring message;
    ASSERT_TRUE(SplitPrefix(lines[0], &pid, &message));
    // The limit covers the message alone: of 2000 characters 1023 remain, and the prefix comes on
    // top of them.
    EXPECT_EQ(message, std::wstring(1023, L'z'));
}

TEST_F(HostLogTest, NothingIsCreatedWithoutLogPath) {
    const std::wstring temp = dir_ / L"temp";
    ASSERT_TRUE(::CreateDirectoryW(temp.c_str(), nullptr));
    // Both variables point at an empty folder, so a log falling back to the temporary folder would
    // show up there.
    ScopedEnv tempEnv(L"TEMP", temp.c_str());
    ScopedEnv tmpEnv(L"TMP", temp.c_str());
    // The program's folder has files of its own, so it is compared with a listing taken beforehand
    // instead of being expected empty.
    const std::vector<std::wstring> besideBefore = Entries(ProgramDirectory());

    RestartLog(L"");
    HostLog(L"dropped");
    // Not how the host works (the path is known before the first line), but
    // the first line with a path must be the first the log ever opens.
    const std::wstring later = dir_ / L"later\\host.log";
    Config().logPath = later;
    HostLog(L"kept");
    LogShutdown();
    const auto lines = Lines(ReadUtf16File(later));
    // A single line shows that the message logged without a path was dropped, not held back until
    // a path was set.
    ASSERT_EQ(lines.size(), 1u);
    unsigned long pid = 0;
    std::wstring message;
    ASSERT_TRUE(SplitPrefix(lines[0], &pid, &message)) << ToUtf8(lines[0]);
    EXPECT_EQ(message, L"kept");
    EXPECT_TRUE(Entries(temp).empty()) << "a stray file in TEMP";
    EXPECT_EQ(Entries(ProgramDirectory()), besideBefore) << "a stray file beside the program";
}

TEST_F(HostLogTest, AFailedOpenTurnsLoggingOffForGood) {
    const std::wstring blocked = dir_ / L"blocked";
    ASSERT_TRUE(::CreateDirectoryW(blocked.c_str(), nullptr));  // a folder where the file should be
    RestartLog(blocked);
    HostLog(L"first");
    // With the folder gone the path could be opened, so a second attempt would create the file.
    // That nothing exists there afterwards shows that no attempt was made.
    ASSERT_TRUE(::RemoveDirectoryW(blocked.c_str()));
    HostLog(L"second");
    EXPECT_FALSE(FileExists(blocked));
}

TEST_F(HostLogTest, OpenFileCanBeReadAndAppendedButNotDeleted) {
    const std::wstring path = dir_ / L"host.log";
    RestartLog(path);
    HostLog(L"one");
    EXPECT_FALSE(::DeleteFileW(path.c_str()));
    // The log already holds the file open for writing, so this open must share write access too or
    // it would fail.
    UniqueFile other(::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(other.valid());
}

TEST_F(HostLogTest, ConfigurationSummaryStartsTheLog) {
    const std::wstring log = dir_ / L"logs\\host.log";
    const std::wstring ini = dir_ / L"Folvane.ini";
    WriteFileBytes(ini, "[Logging]\r\nLogPath=" + ToUtf8(log) + "\r\n[Mode]\r\nExcel=full\r\n");
    // The log starts without a path. ReadConfigFile sets it from the ini file and reports through
    // HostLog, so the summary is what opens the file.
    RestartLog(L"");
    HandlerOverrides overrides;
    ASSERT_TRUE(ReadConfigFile(ini, Config(), overrides, &HostLog));
    const auto lines = Lines(ReadUtf16File(log));
    ASSERT_EQ(lines.size(), ConfigSummaryLines(ini, Config(), overrides).size());
    unsigned long pid = 0;
    std::wstring message;
    ASSERT_TRUE(SplitPrefix(lines[0], &pid, &message));
    EXPECT_EQ(message, L"Config loaded: " + ini);
    // The fourth line holds the modes. Only Excel is set in the ini file; Word and PowerPoint show
    // their defaults.
    ASSERT_TRUE(SplitPrefix(lines[3], &pid, &message));
    EXPECT_EQ(message,
              L"  [Mode]          Word=quick-switchable    Excel=full                PowerPoint=quick-switchable");
}

TEST_F(HostLogTest, TwoProcessesAppendToOneFile) {
    const std::wstring path = dir_ / L"shared.log";
    wchar_t self[32768] = {};
    ::GetModuleFileNameW(nullptr, self, 32768);
    // With the tag added, the child sees four arguments: program, switch, path and tag. That is
    // the count wmain checks for. The quotes keep paths with spaces in one piece.
    const std::wstring base = std::wstring(L"\"") + self + L"\" --append-lines \"" + path + L"\" ";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION a{}, b{};
    // CreateProcessW may write into the command line it is given, so each child gets a string of
    // its own that can be changed.
    std::wstring la = base + L"A", lb = base + L"B";
    ASSERT_TRUE(::CreateProcessW(nullptr, la.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &a));
    ASSERT_TRUE(::CreateProcessW(nullptr, lb.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &b));
    HANDLE both[2] = {a.hProcess, b.hProcess};
    EXPECT_EQ(::WaitForMultipleObjects(2, both, TRUE, 60000), WAIT_OBJECT_0);
    for (PROCESS_INFORMATION* p : {&a, &b}) {
        ::CloseHandle(p->hProcess);
        ::CloseHandle(p->hThread);
    }
    const std::wstring text = ReadUtf16File(path);
    EXPECT_NE(text.find(L" pid=" + std::to_wstring(a.dwProcessId) + L"] "), std::wstring::npos);
    EXPECT_NE(text.find(L" pid=" + std::to_wstring(b.dwProcessId) + L"] "), std::wstring::npos);
    if (UnderWine()) {
        // Wine emulates appending by a seek to the end and a write, which two
        // processes can race (measured: about 3% of the pieces overwritten);
        // Windows appends each write atomically. Here only what Wine keeps
        // is checked: both processes got their lines into the file.
        EXPECT_GT(Lines(text).size(), 200u);
        return;
    }
    // Each line is one append: whole lines only, and every message there.
    for (const std::wstring& line : Lines(text)) {
        unsigned long pid = 0;
        std::wstring message;
        EXPECT_TRUE(SplitPrefix(line, &pid, &message) && message.rfind(L"line ", 0) == 0) << ToUtf8(line);
    }
    for (const wchar_t* tag : {L"A", L"B"}) {
        for (int i = 0; i < 200; ++i) {
            // The closing semicolon keeps one number from matching inside another: "line A 1;" is
            // not found in "line A 10;".
            const std::wstring message = std::wstring(L"line ") + tag + L" " + std::to_wstring(i) + L";";
            EXPECT_NE(text.find(message), std::wstring::npos) << "missing " << ToUtf8(message);
        }
    }
    // Two processes with 200 lines each give 400; a higher count would mean split or repeated
    // lines.
    EXPECT_EQ(Lines(text).size(), 400u);
}

TEST_F(HostLogTest, AThreadStillLoggingWhenTheLogShutsDownIsHarmless) {
    const std::wstring path = dir_ / L"late.log";
    RestartLog(path);
    // Logs until told to stop, however fast lines are written: it must
    // still be logging when the log shuts down, and after.
    static std::atomic<bool> stop{false};
    // Both variables are static because a member function of a local class cannot use the test's
    // automatic variables. They keep their values between runs, hence the reset below.
    static std::atomic<long> logged{0};
    stop = false;
    logged = 0;
    struct Logger {
        static DWORD WINAPI Run(void*) {
            while (!stop) HostLog(L"late line %ld of a thread that outlives the log", ++logged);
            return 0;
        }
    };
    UniqueHandle thread(::CreateThread(nullptr, 0, &Logger::Run, nullptr, 0, nullptr));
    ASSERT_TRUE(thread);
    ASSERT_TRUE(PollUntil([&] { return !ReadUtf16File(path).empty(); }, 10000)) << "the thread never logged";
    LogShutdown();
    // Taken after the shutdown, so the 100 further calls awaited below include calls made once the
    // log was closed.
    const long loggedAtShutdown = logged;
    const std::size_t atShutdown = Lines(ReadUtf16File(path)).size();
    EXPECT_TRUE(PollUntil([&] { return logged > loggedAtShutdown + 100; }, 10000)) << "the thread stopped logging";
    stop = true;
    // The thread has to end before the final read, or a late line could still be missed.
    ASSERT_EQ(::WaitForSingleObject(thread.get(), 60000), WAIT_OBJECT_0);
    const auto lines = Lines(ReadUtf16File(path));
    EXPECT_EQ(lines.size(), atShutdown) << "nothing is written once the log is shut down";
    EXPECT_GT(lines.size(), 0u);
    for (const std::wstring& line : lines) {
        unsigned long pid = 0;
        std::wstring message;
        EXPECT_TRUE(SplitPrefix(line, &pid, &message)) << ToUtf8(line);
    }
    // The file is closed: it can be deleted.
    EXPECT_TRUE(::DeleteFileW(path.c_str()));
}

// The child mode returns before GoogleTest starts, so a child only writes its 200 lines and runs
// no tests.
int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && std::wstring(argv[1]) == L"--append-lines") {
        RestartLog(argv[2]);
        for (int i = 0; i < 200; ++i) HostLog(L"line %ls %d;", argv[3], i);
        LogShutdown();
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
