// The bench (tests/fixtures/bench) drives the real plug-in through every
// export, in its own process, the way a file manager would.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/plugin/plugin_rig.h"

using namespace folvane::test;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& word) {
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.rfind(word + " ", 0) == 0 || line == word) found.push_back(line);
    return found;
}

bool Has(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

std::string Field(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return {};
    const std::size_t start = at + key.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
}

}  // namespace

TEST(Bench, DrivesThePluginThroughEveryExport) {
    PluginRig rig(Standin::Recorder);  // provides the plug-in copy, host and registration
    ASSERT_TRUE(rig.loaded());
    rig.Unload();  // the bench loads its own

    const std::string dir = Narrow(rig.dir());
    const std::string script =
        "# every export, two listers\n"
        "detect\n"
        "detect 4\n"
        "load " +
        dir +
        "\\bench first.folvplugtest\n"
        "panewait 2 10000\n"
        "pane\n"
        "children\n"
        "processes\n"
        "next " +
        dir +
        "\\second \xC3\xA9.folvplugtest\n"
        "nexta " +
        dir +
        "\\third\\xffx.folvplugtest\n"
        "resize 320 240\n"
        "wait 300\n"
        "send 1 0\n"
        "nextto 0x1 " +
        dir +
        "\\unknown.folvplugtest\n"
        "load " +
        dir +
        "\\declined.txt-nohandler\n"
        "lister\n"
        "loada " +
        dir +
        "\\narrow.folvplugtest\n"
        "panewait 2 10000\n"
        "select 1\n"
        "frobnicate\n"
        "unload\n"
        "processes\n"
        "quit\n";
    WriteFileBytes(rig.dir() + L"\\script.txt", script);
    const std::wstring report = rig.dir() + L"\\report.txt";
    const std::wstring command = L"\"" + BinDirectory() + L"\\FolvaneBench.exe\" --plugin \"" + rig.PluginPath() +
                                 L"\" --report \"" + report + L"\" --script \"" + rig.dir() + L"\\script.txt\"";
    ASSERT_EQ(0, RunProcess(command, 60000));

    const std::vector<std::string> lines = Lines(ReadFileBytes(report));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(0u, lines.front().rfind("bench pid=", 0));
    EXPECT_EQ("end", lines.back());
    const std::string benchPid = Field(lines.front(), "pid");

    ASSERT_EQ(1u, Starting(lines, "plugin").size());
    EXPECT_TRUE(Has(Starting(lines, "plugin")[0], "ok=1 err=0 exports=13"));
    const auto detects = Starting(lines, "detect");
    ASSERT_EQ(2u, detects.size());
    EXPECT_TRUE(Has(detects[0], "text=\"EXT=\\\"*\\\"\""));
    EXPECT_TRUE(Has(detects[1], "size=4 text=\"EXT\" terminated=1"));

    const auto loads = Starting(lines, "load");
    ASSERT_EQ(2u, loads.size());
    EXPECT_TRUE(Has(loads[0], "ok=1"));
    EXPECT_TRUE(Has(loads[1], "hwnd=0x0 ok=0"));
    const std::string pluginWindow = Field(loads[0], "hwnd");
    ASSERT_EQ(1u, Starting(lines, "loada").size());
    EXPECT_TRUE(Has(Starting(lines, "loada")[0], "lister=2"));
    EXPECT_TRUE(Has(Starting(lines, "loada")[0], "ok=1"));

    EXPECT_TRUE(Has(Starting(lines, "next")[0], "result=0"));
    EXPECT_TRUE(Has(Starting(lines, "nexta")[0], "result=0"));
    EXPECT_TRUE(Has(Starting(lines, "nextto")[0], "result=1"));
    EXPECT_TRUE(Has(Starting(lines, "send")[0], "result=0"));
    EXPECT_TRUE(Has(Starting(lines, "pane")[0], "plugin=" + pluginWindow));
    EXPECT_EQ(1u, Starting(lines, "error").size());
    EXPECT_TRUE(Has(Starting(lines, "error")[0], "frobnicate"));

    // The pane holds the plug-in's window and, inside it, the host's.
    const auto children = Starting(lines, "child");
    ASSERT_EQ(2u, children.size());
    EXPECT_TRUE(Has(children[0], "hwnd=" + pluginWindow + " "));
    EXPECT_TRUE(Has(children[0], "depth=1 pid=" + benchPid + " "));
    EXPECT_TRUE(Has(children[0], "own=1 class=\"FolvanePreview\""));
    EXPECT_TRUE(Has(children[1], "parent=" + pluginWindow + " depth=2"));
    EXPECT_TRUE(Has(children[1], "own=0"));
    const std::string hostPid = Field(children[1], "pid");
    EXPECT_TRUE(Has(children[1], "text=\"Folvane stand-in host " + hostPid + "\""));

    const auto processes = Starting(lines, "process");
    ASSERT_FALSE(processes.empty());
    bool listed = false;
    for (const std::string& p : processes)
        listed = listed || Has(p, "pid=" + hostPid + " exe=\"" + ToUtf8(kHostFile) + "\"");
    EXPECT_TRUE(listed);
    // After the unload no host is left.
    const auto last = Starting(lines, "processes").back();
    std::size_t hostsAfter = 0;
    bool afterUnload = false;
    for (const std::string& line : lines) {
        if (line.rfind("unload ", 0) == 0) afterUnload = true;
        if (afterUnload && Has(line, "exe=\"" + ToUtf8(kHostFile) + "\"")) ++hostsAfter;
    }
    EXPECT_EQ(0u, hostsAfter) << last;
    EXPECT_TRUE(Has(Starting(lines, "unload")[0], "ok=1"));

    // What the two hosts received.
    std::vector<std::wstring> first, second;
    for (const HostEvent& m : rig.Messages()) (std::to_string(m.pid) == hostPid ? first : second).push_back(m.text);
    const std::wstring d = rig.dir();
    // Each host first hears the interface version the bench named after loading the plug-in.
    const std::vector<std::wstring> expectedFirst = {L"LISTER 2.12\n",
                                                     L"LOAD " + d + L"\\bench first.folvplugtest\n",
                                                     L"RESIZE 784 734\n",
                                                     L"LOAD " + d + L"\\second \u00E9.folvplugtest\n",
                                                     L"LOAD " + d + L"\\third\uFFFDx.folvplugtest\n",
                                                     L"RESIZE 320 240\n",
                                                     L"COPY 1\n"};
    ASSERT_EQ(expectedFirst.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (first[i].rfind(L"RESIZE ", 0) == 0 && i == 2) continue;  // the pane's first size depends on the frame
        EXPECT_EQ(expectedFirst[i], first[i]) << i;
    }
    // The unload ends both hosts without a CLOSE; the second may be ended
    // before it has read anything (what ListLoad hands it is checked by the
    // plug-in's own channel tests).
    ASSERT_LE(second.size(), 3u) << ReadFileBytes(rig.dir() + L"\\standin-record.txt");
    if (!second.empty()) {
        EXPECT_EQ(L"LISTER 2.12\n", second[0]);
    }
    if (second.size() >= 2) {
        EXPECT_EQ(L"LOAD " + d + L"\\narrow.folvplugtest\n", second[1]);
    }
    if (second.size() == 3) {
        EXPECT_EQ(0u, second[2].rfind(L"RESIZE ", 0));
    }
}

// A file manager that exits with a lister open: by then its other threads
// have been ended wherever they were, perhaps inside the plug-in's lock, so
// the plug-in leaves its hosts alone and each one ends by itself when its
// pipe breaks.
TEST(Bench, AFileManagerExitingWithAListerOpenLeavesItsHostToEndByItself) {
    PluginRig rig(Standin::Recorder);
    ASSERT_TRUE(rig.loaded());
    rig.Unload();  // the bench loads its own

    const std::wstring report = rig.dir() + L"\\report.txt";
    Bench bench(report, rig.PluginPath());
    ASSERT_TRUE(bench.started());
    const std::string loaded = bench.Ask(L"load " + rig.dir() + L"\\exiting.folvplugtest", "load ");
    ASSERT_EQ(ReportField(loaded, "ok"), "1") << loaded;
    // The host has taken its place in the pane and read the LOAD.
    ASSERT_TRUE(PollUntil([&] { return !rig.Messages().empty(); })) << ReadFileBytes(report);
    const DWORD host = rig.Messages().front().pid;
    folvane::UniqueHandle hostProcess(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, host));
    ASSERT_TRUE(hostProcess.valid());
    bench.Send(L"exitprocess");
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(bench.process(), 10000)) << "the file manager did not exit";

    const auto recorded = [&](const char* event) {
        for (const HostEvent& e : rig.Events())
            if (e.pid == host && e.event == event) return true;
        return false;
    };
    const std::string record = ReadFileBytes(rig.dir() + L"\\standin-record.txt");
    EXPECT_TRUE(PollUntil([&] { return recorded("exit"); })) << "the host was ended, or never ended\n" << record;
    EXPECT_TRUE(recorded("channel-ended")) << record;
    EXPECT_EQ(0, HostWatcher::ExitCode(hostProcess.get(), 5000)) << "the host was ended, not let end";
}
