/*
 * Runs the alias code against real folders: making a junction under TEMP, removing it, retrying
 * removals that failed, and sweeping up what ended hosts left behind. The fixture gives each test
 * its own TEMP folder and a captured log, and resets Junctions(), where `current` is the alias in
 * use and `stale` lists removals to be retried. The tests compare the disk, that state and the log
 * lines. Wine cannot make junctions, so several tests branch on UnderWine() or use a symbolic link
 * instead.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "host/base/session.h"
#include "host/files/long_path.h"
#include "host/files/long_path_internal.h"
#include "tests/files/files_win_support.h"
#include "tests/win/support/test_support.h"

using namespace folvane;
using namespace folvane::test;

namespace {

// Lists the bare names that match FOLV_*. FindFirstFileW already delivers the first match, hence
// the do-while; without a match the list stays empty.
std::vector<std::wstring> JunctionEntries(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry{};
    UniqueFind find(::FindFirstFileW((folder + L"\\FOLV_*").c_str(), &entry));
    if (!find) return names;
    do {
        names.push_back(entry.cFileName);
    } while (::FindNextFileW(find.get(), &entry));
    return names;
}

// A path of exactly `length` characters in `folder`, ending in ".docx".
std::wstring PathOfLength(const std::wstring& folder, std::size_t length) {
    // The backslash takes 1 character and ".docx" 5: a folder of 153 and a length of 250 leave 91
    // letters. The sizes are unsigned, so a length below the folder's size plus 6 would wrap to a
    // huge count.
    return folder + L"\\" + std::wstring(length - folder.size() - 1 - 5, L'n') + L".docx";
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Junctions() outlives a single test, so it is emptied before and after each one. TearDown runs
// before the members are destroyed, so recorded aliases are taken away while the private TEMP
// folder still exists.
class LongPathTest : public ::testing::Test {
protected:
    void SetUp() override { Junctions() = {}; }
    void TearDown() override {
        for (const std::wstring& j : Junctions().stale) ::RemoveDirectoryW(j.c_str());
        if (!Junctions().current.empty()) ::RemoveDirectoryW(Junctions().current.c_str());
        Junctions() = {};
    }
    // Declared before temp_ and so destroyed after it: the log is still captured while the folder
    // is removed.
    CapturedLog log_;
    PrivateTemp temp_;
};

}  // namespace

TEST_F(LongPathTest, PathsUpToTheLimitAreUsedAsTheyAre) {
    // The folder has 153 characters, which lets PathOfLength reach 249 and 250, the longest length
    // used without an alias. It need not exist on disk.
    const std::wstring folder = L"C:\\" + std::wstring(150, L'd');
    for (std::size_t length : {std::size_t{249}, std::size_t{250}}) {
        const std::wstring path = PathOfLength(folder, length);
        EXPECT_EQ(MakeLongPathAlias(path), path);
    }
    EXPECT_EQ(MakeLongPathAlias(L"C:\\a.docx"), L"C:\\a.docx");
    EXPECT_EQ(MakeLongPathAlias(std::wstring(400, L'x')), std::wstring(400, L'x')) << "no backslash";
    EXPECT_TRUE(Junctions().current.empty());
    EXPECT_TRUE(log_.Messages().empty());
    EXPECT_TRUE(JunctionEntries(temp_.path()).empty());
}

TEST_F(LongPathTest, LongPathGetsAJunctionOrFallsBackToThePlainPath) {
    // The TEMP path plus these 125 characters must leave room for a backslash and ".docx" within
    // 251. That length needs an alias yet stays below MAX_PATH (260), so ordinary file calls can
    // still write the file.
    const std::wstring folder = temp_ / (L"real-" + std::wstring(120, L'r'));
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring path = PathOfLength(folder, 251);
    WriteFileBytes(path, "data");
    const std::wstring used = MakeLongPathAlias(path);
    const std::wstring& junction = Junctions().current;
    // Wine cannot make a junction; Windows always can here.
    ASSERT_EQ(junction.empty(), UnderWine()) << ToUtf8(junction);
    if (junction.empty()) {
        // Wine cannot set reparse points: the half-made junction is removed
        // again and the load goes on with the plain path.
        EXPECT_EQ(used, path);
        EXPECT_TRUE(JunctionEntries(temp_.path()).empty());
        const auto lines = log_.Starting(L"  CreateJunction: DeviceIoControl failed err=");
        ASSERT_EQ(lines.size(), 1u);
        // 50 is ERROR_NOT_SUPPORTED. The folder was made before this step failed, which is why it
        // must be removed again.
        EXPECT_EQ(lines[0], L"  CreateJunction: DeviceIoControl failed err=50");
        EXPECT_TRUE(log_.Starting(L"  MakeLongPathAlias:").empty());
    } else {
        const std::wstring name = path.substr(path.rfind(L'\\') + 1);
        // The alias replaces the folder and keeps the file name, so reading through it proves that
        // the junction leads to the real folder.
        EXPECT_EQ(used, junction + L"\\" + name);
        EXPECT_EQ(junction.rfind(temp_.path() + L"\\FOLV_" + std::to_wstring(::GetCurrentProcessId()) + L"_", 0), 0u);
        EXPECT_EQ(ReadFileBytes(used), "data");
        EXPECT_TRUE(log_.Contains(L"  CreateJunction OK: '" + junction + L"' -> '" + folder + L"'"));
        EXPECT_TRUE(log_.Contains(L"  MakeLongPathAlias: 251-char path -> " + std::to_wstring(used.size()) +
                                  L"-char alias via '" + junction + L"'"));
    }
    EXPECT_EQ(ReadFileBytes(path), "data") << "the target is never touched";
}

TEST_F(LongPathTest, JunctionNameUsesTempWithOneBackslash) {
    // A TEMP that does not exist makes the first step fail and name the junction.
    const std::wstring missing = temp_ / L"missing";
    // Both spellings must give the same logged name. CreateDirectoryW does not make missing
    // parents, so each round fails with error 3 (path not found) and returns the plain path.
    for (const std::wstring& value : {missing, missing + L"\\"}) {
        ScopedEnv env(L"TEMP", value.c_str());
        const std::wstring path = PathOfLength(L"C:\\" + std::wstring(200, L'q'), 300);
        EXPECT_EQ(MakeLongPathAlias(path), path);
    }
    const auto lines = log_.Starting(L"  CreateJunction: CreateDirectoryW('");
    ASSERT_EQ(lines.size(), 2u);
    const std::wstring expectedStart = L"  CreateJunction: CreateDirectoryW('" + missing + L"\\FOLV_" +
                                       std::to_wstring(::GetCurrentProcessId()) + L"_";
    for (const std::wstring& line : lines) {
        ASSERT_EQ(line.rfind(expectedStart, 0), 0u) << line;
        // What is left reads like 123456_1') failed err=3. `digits` is the index of the first
        // non-digit, so 0 would mean an empty tick; the same check after the underscore covers the
        // sequence number.
        const std::wstring rest = line.substr(expectedStart.size());
        const std::size_t digits = rest.find_first_not_of(L"0123456789");
        ASSERT_NE(digits, 0u) << line;
        // The tick, then "_" and the alias's sequence number.
        ASSERT_EQ(rest[digits], L'_') << line;
        const std::size_t sequence = rest.find_first_not_of(L"0123456789", digits + 1);
        ASSERT_NE(sequence, digits + 1) << line;
        EXPECT_EQ(rest.substr(sequence), L"') failed err=3") << line;
        EXPECT_NE(rest[0], L'0') << "no leading zeros";
    }
}

TEST_F(LongPathTest, WithoutTempThePlainPathIsUsed) {
    ScopedEnv env(L"TEMP", nullptr);
    const std::wstring path = PathOfLength(L"C:\\" + std::wstring(200, L'q'), 300);
    EXPECT_EQ(MakeLongPathAlias(path), path);
    // Set on top of `env`, and undone before it. An empty TEMP must act like a missing one: the
    // plain path comes back and nothing is logged.
    ScopedEnv empty(L"TEMP", L"");
    EXPECT_EQ(MakeLongPathAlias(path), path);
    EXPECT_TRUE(log_.Messages().empty());
}

TEST_F(LongPathTest, CreateJunctionFailuresLeaveNothingBehind) {
    const std::wstring target = temp_ / L"target";
    ASSERT_TRUE(::CreateDirectoryW(target.c_str(), nullptr));
    WriteFileBytes(target + L"\\keep.txt", "keep");
    const std::wstring junction = temp_ / L"FOLV_1_1";
    const bool made = CreateJunction(junction, target);
    ASSERT_EQ(made, !UnderWine()) << "only Wine refuses reparse points";
    if (!made) {
        EXPECT_FALSE(Exists(junction));
        EXPECT_TRUE(log_.Contains(L"  CreateJunction: DeviceIoControl failed err=50"));
    } else {
        EXPECT_TRUE(LooksLikeJunction(junction));
        EXPECT_TRUE(::RemoveDirectoryW(junction.c_str()));
    }
    // An existing directory of that name is reported and left as it was.
    const std::wstring existing = temp_ / L"FOLV_2_2";
    // The write has to create the folder as well, so `existing` is a filled directory. Error 183
    // (already exists) must not lead to the clean-up of a half-made junction, because this folder
    // belongs to someone else.
    WriteFileBytes(existing + L"\\inside.txt", "inside");
    EXPECT_FALSE(CreateJunction(existing, target));
    EXPECT_TRUE(log_.Contains(L"  CreateJunction: CreateDirectoryW('" + existing + L"') failed err=183"));
    EXPECT_EQ(ReadFileBytes(existing + L"\\inside.txt"), "inside");
    EXPECT_EQ(ReadFileBytes(target + L"\\keep.txt"), "keep");
}

TEST_F(LongPathTest, RemovalFailuresAreDeferredAndRetried) {
    const std::wstring a = temp_ / L"FOLV_10_1";
    const std::wstring b = temp_ / L"FOLV_10_2";
    const std::wstring c = temp_ / L"FOLV_10_3";
    for (const std::wstring& d : {a, b, c}) WriteFileBytes(d + L"\\pin.txt", "x");  // not empty: removal fails

    TryRemoveJunction(a);
    TryRemoveJunction(b);
    TryRemoveJunction(c);
    // Failed removals are queued in the order they were tried; 145 in the log is
    // ERROR_DIR_NOT_EMPTY.
    EXPECT_EQ(Junctions().stale, (std::vector<std::wstring>{a, b, c}));
    EXPECT_TRUE(log_.Contains(L"  TryRemoveJunction err=145 \u2014 deferring '" + b + L"'"));

    RetryStaleJunctions();  // nothing changes, nothing is logged
    EXPECT_EQ(Junctions().stale.size(), 3u);
    EXPECT_TRUE(log_.Starting(L"  Retry junction cleanup").empty());

    ::DeleteFileW((a + L"\\pin.txt").c_str());
    ::DeleteFileW((b + L"\\pin.txt").c_str());
    // a and b are neighbours in the list, so taking one out must not make the retry skip the next.
    // c still holds its file and stays queued.
    RetryStaleJunctions();
    EXPECT_EQ(Junctions().stale, (std::vector<std::wstring>{c}));
    EXPECT_EQ(log_.Starting(L"  Retry junction cleanup OK: "),
              (std::vector<std::wstring>{L"  Retry junction cleanup OK: '" + a + L"'",
                                         L"  Retry junction cleanup OK: '" + b + L"'"}));
    EXPECT_FALSE(Exists(a));
    EXPECT_FALSE(Exists(b));
    EXPECT_TRUE(Exists(c + L"\\pin.txt"));
}

TEST_F(LongPathTest, RemovingAJunctionKeepsItsTarget) {
    // A target with content: removing its link must leave the content alone.
    const std::wstring target = temp_ / L"target";
    const std::wstring junction = temp_ / L"FOLV_11_1";
    WriteFileBytes(target + L"\\keep.txt", "keep");
    ASSERT_TRUE(MakeJunctionStandIn(junction, target));
    TryRemoveJunction(junction);
    EXPECT_EQ(ReadFileBytes(target + L"\\keep.txt"), "keep");
    if (UnderWine()) {
        // Wine's stand-in cannot be removed while its target holds files
        // (StaleStandInIsRetriedUntilItGoes follows that path further).
        EXPECT_EQ(Junctions().stale, std::vector<std::wstring>{junction});
        EXPECT_TRUE(LooksLikeJunction(junction));
    } else {
        EXPECT_TRUE(Junctions().stale.empty());
        EXPECT_TRUE(log_.Contains(L"  TryRemoveJunction OK: '" + junction + L"'"));
        EXPECT_FALSE(Exists(junction));
    }
    // Copies taken first, because under Wine the list already holds the junction: an empty name
    // must change neither the list nor the log.
    const std::vector<std::wstring> stale = Junctions().stale;
    const std::size_t lines = log_.Messages().size();
    TryRemoveJunction(L"");
    EXPECT_EQ(Junctions().stale, stale);
    EXPECT_EQ(log_.Messages().size(), lines);
}

TEST_F(LongPathTest, SweepRemovesOnlyJunctionsOfEndedHosts) {
    // Targets with content cannot be removed by mistake through a stand-in.
    const std::wstring full = temp_ / L"full-target";
    WriteFileBytes(full + L"\\keep.txt", "keep");
    // The alias meant to go needs an empty target: under Wine the removal acts on the target and
    // would fail on a filled one.
    const std::wstring emptyTarget = temp_ / L"empty-target";
    ASSERT_TRUE(::CreateDirectoryW(emptyTarget.c_str(), nullptr));

    IdleChild live;
    ASSERT_NE(live.pid(), 0u);
    IdleChild ended;
    ASSERT_NE(ended.pid(), 0u);
    // The sweep judges an owner by whether it still runs, so this one has to end first, while
    // `live` runs on until the test returns.
    ended.End();

    const std::wstring own = temp_ / (L"FOLV_" + std::to_wstring(::GetCurrentProcessId()) + L"_1");
    const std::wstring alive = temp_ / (L"FOLV_" + std::to_wstring(live.pid()) + L"_2");
    const std::wstring orphan = temp_ / (L"FOLV_" + std::to_wstring(ended.pid()) + L"_3");
    // A directory that never became a junction, and one that holds files.
    const std::wstring plain = temp_ / (L"FOLV_" + std::to_wstring(ended.pid()) + L"_4");
    const std::wstring filled = temp_ / (L"FOLV_" + std::to_wstring(ended.pid()) + L"_8");
    WriteFileBytes(filled + L"\\mine.txt", "mine");
    const std::wstring letters = temp_ / L"FOLV_abc_5";
    const std::wstring zero = temp_ / L"FOLV_0_6";
    // Windows ignores case in file names, but the alias prefix does not: this one stays although
    // its owner has ended.
    const std::wstring lower = temp_ / (L"folv_" + std::to_wstring(ended.pid()) + L"_7");
    ASSERT_TRUE(MakeJunctionStandIn(own, full));
    ASSERT_TRUE(MakeJunctionStandIn(alive, full));
    ASSERT_TRUE(MakeJunctionStandIn(orphan, emptyTarget));
    ASSERT_TRUE(MakeJunctionStandIn(letters, full));
    ASSERT_TRUE(MakeJunctionStandIn(zero, full));
    ASSERT_TRUE(MakeJunctionStandIn(lower, full));
    ASSERT_TRUE(::CreateDirectoryW(plain.c_str(), nullptr));

    StartupSweep();

    EXPECT_FALSE(Exists(orphan));
    for (const std::wstring& kept : {own, alive, letters, zero, lower}) EXPECT_TRUE(LooksLikeJunction(kept)) << kept;
    EXPECT_FALSE(Exists(plain));
    EXPECT_EQ(ReadFileBytes(filled + L"\\mine.txt"), "mine");
    EXPECT_EQ(ReadFileBytes(full + L"\\keep.txt"), "keep");
    // The whole log is compared, so silence is checked too: `filled` stays without a line, and
    // neither this process's own alias nor the malformed names are counted. Removed are `orphan`
    // and `plain`; skipped is `alive`.
    EXPECT_EQ(log_.Messages(), (std::vector<std::wstring>{L"  StartupSweep: removed orphan (pid " +
                                                              std::to_wstring(ended.pid()) + L"): '" + orphan + L"'",
                                                          L"  StartupSweep: removed orphan (pid " +
                                                              std::to_wstring(ended.pid()) + L"): '" + plain + L"'",
                                                          L"  StartupSweep: removed=2, skipped (live pid)=1"}));
}

TEST_F(LongPathTest, SweepIsSilentWhenNothingMatches) {
    StartupSweep();  // empty folder
    // The process id in the name keeps this folder: an empty one of an ended host would be
    // removed, junction or not. Being our own, it is not counted as skipped either, so no summary
    // line appears.
    const std::wstring own = temp_ / (L"FOLV_" + std::to_wstring(::GetCurrentProcessId()) + L"_1");
    ASSERT_TRUE(::CreateDirectoryW(own.c_str(), nullptr));
    StartupSweep();  // only a plain directory
    {
        ScopedEnv env(L"TEMP", nullptr);
        StartupSweep();
    }
    EXPECT_TRUE(log_.Messages().empty());
    EXPECT_TRUE(Exists(own));
}

TEST_F(LongPathTest, StaleStandInIsRetriedUntilItGoes) {
    // Under Wine a link whose target still holds files cannot be removed;
    // on Windows a junction always can (its target is not looked at).
    const std::wstring target = temp_ / L"busy-target";
    WriteFileBytes(target + L"\\held.txt", "held");
    const std::wstring junction = temp_ / L"FOLV_12_1";
    ASSERT_TRUE(MakeJunctionStandIn(junction, target));
    TryRemoveJunction(junction);
    if (!UnderWine()) {
        EXPECT_TRUE(Junctions().stale.empty());
        EXPECT_EQ(ReadFileBytes(target + L"\\held.txt"), "held");
        return;
    }
    ASSERT_EQ(Junctions().stale, std::vector<std::wstring>{junction});
    ASSERT_EQ(log_.Starting(L"  TryRemoveJunction err=").size(), 1u);
    EXPECT_NE(log_.Messages().back().find(L" \u2014 deferring '" + junction + L"'"), std::wstring::npos);
    EXPECT_EQ(ReadFileBytes(target + L"\\held.txt"), "held");

    RetryStaleJunctions();
    EXPECT_EQ(Junctions().stale.size(), 1u);
    ::DeleteFileW((target + L"\\held.txt").c_str());
    // The call that failed before now works because the target is empty. Under Wine the target
    // folder goes with it, so it must be one made for this test.
    RetryStaleJunctions();
    EXPECT_TRUE(Junctions().stale.empty());
    EXPECT_TRUE(log_.Contains(L"  Retry junction cleanup OK: '" + junction + L"'"));
    EXPECT_FALSE(LooksLikeJunction(junction));
}

TEST_F(LongPathTest, AHalfMadeAliasThatCannotBeRemovedIsRetriedOrSweptLater) {
    // Another program (an indexer, a virus scanner) holds the new folder open
    // just when the failed alias is taken away again.
    const auto hold = [](const std::wstring& folder) {
        // Reading and writing are shared but deleting is not, so RemoveDirectoryW fails with error
        // 32 (sharing violation) while the handle is open. FILE_FLAG_BACKUP_SEMANTICS lets
        // CreateFileW open a directory.
        return UniqueFile(::CreateFileW(folder.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    };
    // The name carries this process's id, so this host's own sweep would pass it over; here the
    // retry list has to get rid of it.
    const std::wstring alias = temp_ / (L"FOLV_" + std::to_wstring(::GetCurrentProcessId()) + L"_1_1");
    ASSERT_TRUE(::CreateDirectoryW(alias.c_str(), nullptr));
    UniqueFile held = hold(alias);
    ASSERT_TRUE(held);
    RemoveHalfMadeAlias(alias);
    EXPECT_TRUE(Exists(alias));
    EXPECT_EQ(Junctions().stale, std::vector<std::wstring>{alias});
    EXPECT_EQ(log_.Messages(), std::vector<std::wstring>{L"  CreateJunction: RemoveDirectoryW('" + alias +
                                                         L"') failed err=32 \u2014 retried later"});

    // This host retries it after each load until it goes.
    RetryStaleJunctions();
    EXPECT_EQ(Junctions().stale.size(), 1u);
    held.reset();
    RetryStaleJunctions();
    EXPECT_TRUE(Junctions().stale.empty());
    EXPECT_FALSE(Exists(alias));
    EXPECT_TRUE(log_.Contains(L"  Retry junction cleanup OK: '" + alias + L"'"));

    // A host that ends before its retry succeeds leaves it to the next
    // host's sweep.
    IdleChild ended;
    ASSERT_NE(ended.pid(), 0u);
    const std::wstring left = temp_ / (L"FOLV_" + std::to_wstring(ended.pid()) + L"_1_2");
    ASSERT_TRUE(::CreateDirectoryW(left.c_str(), nullptr));
    held = hold(left);
    ASSERT_TRUE(held);
    RemoveHalfMadeAlias(left);
    EXPECT_EQ(Junctions().stale, std::vector<std::wstring>{left});
    // Both steps must come before the sweep: an open handle would block the removal again, and a
    // running owner would protect the folder.
    held.reset();
    ended.End();
    Junctions().stale.clear();  // the host's memory ends with it
    StartupSweep();
    EXPECT_FALSE(Exists(left));
}
