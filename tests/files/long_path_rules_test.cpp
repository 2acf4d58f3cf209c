/*
 * Checks the rules behind the long-path alias on literal inputs: when a path is split into folder
 * and name, how an alias is named, which names yield an owner's process id, and when that owner
 * counts as gone. JunctionName and JunctionOwnerPid are two sides of one format, so a change to
 * either must hold for both. The later tests pin the mount-point buffer byte for byte, then the
 * extended-length form and the full-path test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "host/files/long_path_rules.h"

using namespace folvane;

namespace {

// Reads two bytes, low byte first. Nothing checks the range, so `at + 1` must lie inside the
// buffer.
std::uint32_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }

// Writes the low byte of each unit first. The buffer stores a two-byte zero after a name but
// leaves it out of the length, hence the `terminated` switch.
std::vector<std::uint8_t> Utf16Bytes(const std::u16string& text, bool terminated) {
    std::vector<std::uint8_t> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    if (terminated) bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

}  // namespace

TEST(LongPathAlias, BoundaryIsTwoHundredFiftyCharacters) {
    // The folder has 203 characters. A backslash, 41 letters and ".docx" bring the path to 250,
    // which is refused; one more letter makes 251, which is split.
    const std::wstring folder = L"C:\\" + std::wstring(200, L'd');
    std::wstring directory;
    std::wstring name;
    const std::wstring exact = folder + L"\\" + std::wstring(250 - folder.size() - 1 - 5, L'f') + L".docx";
    ASSERT_EQ(exact.size(), 250u);
    EXPECT_FALSE(SplitForAlias(exact, &directory, &name));
    EXPECT_TRUE(directory.empty());

    const std::wstring longer = folder + L"\\" + std::wstring(251 - folder.size() - 1 - 5, L'f') + L".docx";
    ASSERT_EQ(longer.size(), 251u);
    ASSERT_TRUE(SplitForAlias(longer, &directory, &name));
    EXPECT_EQ(directory, folder);
    EXPECT_EQ(name, longer.substr(folder.size() + 1));
    EXPECT_EQ(name.size(), 47u);
}

TEST(LongPathAlias, LongPathWithoutBackslashIsNotSplit) {
    std::wstring directory;
    std::wstring name;
    EXPECT_FALSE(SplitForAlias(std::wstring(300, L'a'), &directory, &name));
    // Forward slashes are not separators here.
    EXPECT_FALSE(SplitForAlias(L"C:/" + std::wstring(300, L'a') + L"/b.txt", &directory, &name));
}

TEST(LongPathAlias, SplitsAtTheLastBackslash) {
    const std::wstring path = L"\\\\server\\share\\" + std::wstring(260, L'x') + L"\\sub\\file.name.xlsx";
    std::wstring directory;
    std::wstring name;
    ASSERT_TRUE(SplitForAlias(path, &directory, &name));
    EXPECT_EQ(directory, L"\\\\server\\share\\" + std::wstring(260, L'x') + L"\\sub");
    EXPECT_EQ(name, L"file.name.xlsx");
}

TEST(LongPathAlias, JunctionNames) {
    std::wstring temp;
    // One trailing backslash is dropped, so that JunctionName can add its own without doubling it.
    ASSERT_TRUE(NormaliseTempFolder(L"C:\\Temp\\", &temp));
    EXPECT_EQ(temp, L"C:\\Temp");
    ASSERT_TRUE(NormaliseTempFolder(L"C:\\Temp", &temp));
    EXPECT_EQ(temp, L"C:\\Temp");
    EXPECT_EQ(JunctionName(temp, 4321, 987654321012ull, 7), L"C:\\Temp\\FOLV_4321_987654321012_7");
    EXPECT_EQ(JunctionName(temp, 0, 0, 0), L"C:\\Temp\\FOLV_0_0_0");
    // The largest values appear in full, so no part may pass through a narrower or signed type.
    EXPECT_EQ(JunctionName(temp, 4294967295ul, 18446744073709551615ull, 4294967295ul),
              L"C:\\Temp\\FOLV_4294967295_18446744073709551615_4294967295");
    // Two aliases within one tick differ by their sequence, and both are ours.
    EXPECT_NE(JunctionName(temp, 4321, 5, 1), JunctionName(temp, 4321, 5, 2));
    std::uint32_t owner = 0;
    EXPECT_TRUE(JunctionOwnerPid(L"FOLV_4321_5_2", &owner));
    EXPECT_EQ(owner, 4321u);
    // An empty folder or a lone backslash is refused, and the caller's string keeps its value.
    std::wstring untouched = L"keep";
    EXPECT_FALSE(NormaliseTempFolder(L"", &untouched));
    EXPECT_FALSE(NormaliseTempFolder(L"\\", &untouched));
    EXPECT_EQ(untouched, L"keep");
}

TEST(LongPathAlias, SweepRecognisesOnlyWellFormedNames) {
    struct Case {
        const wchar_t* name;
        bool accepted;
        std::uint32_t pid;
    };
    // A name needs the prefix in capitals, a decimal id from 1 to 4294967295 and an underscore
    // after it; what follows may be empty, as in FOLV_1_. 4294967296 must be refused rather than
    // wrap to 0 in 32 bits.
    const Case cases[] = {
        {L"FOLV_1234_5678", true, 1234},
        {L"FOLV_1_", true, 1},
        {L"FOLV_4294967295_1", true, 4294967295u},
        {L"FOLV_4294967296_1", false, 0},
        {L"FOLV_99999999999999999999999_1", false, 0},
        {L"FOLV_0_1", false, 0},
        {L"FOLV_00_1", false, 0},
        {L"FOLV_abc_1", false, 0},
        {L"FOLV__1", false, 0},
        {L"FOLV_12", false, 0},
        {L"FOLV_12x_1", false, 0},
        {L"FOLV_ 12_1", false, 0},
        {L"FOLV_-12_1", false, 0},
        {L"FOLV_+12_1", false, 0},
        {L"folv_12_1", false, 0},
        {L"FOLV_", false, 0},
        {L"XFOLV_12_1", false, 0},
    };
    for (const Case& c : cases) {
        std::uint32_t pid = 0;
        EXPECT_EQ(JunctionOwnerPid(c.name, &pid), c.accepted) << std::string(c.name, c.name + wcslen(c.name));
        if (c.accepted) {
            EXPECT_EQ(pid, c.pid);
        }
    }
}

// Only an owner known to be gone gives its alias up to the sweep: an owner
// the sweep may not open (another user's, a protected process) is alive.
TEST(LongPathAlias, SweepTakesAnOwnerForGoneOnlyWhenItIsKnownToBe) {
    struct Case {
        const char* name;
        OwnerProbe probe;
        bool alive;
    };
    // The fields are: opened or not, the error, exit code read or not, the exit code. 259 is
    // STILL_ACTIVE, which Windows reports for a running process. Among the refusals just 87 means
    // that no such process exists; in doubt the owner counts as alive, because a live host may
    // still be using its alias.
    const Case cases[] = {
        {"opened, still running", {true, 0, true, 259}, true},
        {"opened, ended with 0", {true, 0, true, 0}, false},
        {"opened, ended with 1", {true, 0, true, 1}, false},
        {"opened, exit code unreadable", {true, 0, false, 0}, true},
        {"no such process (invalid parameter)", {false, 87, false, 0}, false},
        {"access denied", {false, 5, false, 0}, true},
        {"any other refusal", {false, 1450, false, 0}, true},
        {"refused without an error code", {false, 0, false, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.alive, OwnerMayBeAlive(c.probe));
    }
}

TEST(JunctionBuffer, MountPointLayoutByteForByte) {
    const std::wstring target = L"C:\\Data\\Folder";
    const std::vector<std::uint8_t> buffer = BuildMountPointReparseBuffer(target);
    // The target has 14 characters: with the four of the prefix the substitute name takes s = 36
    // bytes, the print name p = 28. A 16-byte header and two 2-byte terminators add 20, giving 84.
    const std::size_t s = 2 * (4 + target.size());
    const std::size_t p = 2 * target.size();
    ASSERT_EQ(buffer.size(), s + p + 20);
    EXPECT_EQ(U32(buffer, 0), 0xA0000003u);
    EXPECT_EQ(U16(buffer, 4), buffer.size() - 8);
    EXPECT_EQ(U16(buffer, 6), 0u);
    EXPECT_EQ(U16(buffer, 8), 0u);
    EXPECT_EQ(U16(buffer, 10), s);
    // The print name starts behind the substitute name's terminator: 36 + 2 = 38, counted from
    // byte 16.
    EXPECT_EQ(U16(buffer, 12), s + 2);
    EXPECT_EQ(U16(buffer, 14), p);

    std::vector<std::uint8_t> expected = {0x03, 0x00, 0x00, 0xA0};
    const std::uint32_t dataLength = static_cast<std::uint32_t>(s + p + 12);
    // s, s + 2 and p (36, 38 and 28) fit one byte, so their high bytes are plain zeros; a much
    // longer target would need them split like dataLength.
    expected.insert(expected.end(),
                    {static_cast<std::uint8_t>(dataLength & 0xFF), static_cast<std::uint8_t>(dataLength >> 8), 0, 0, 0,
                     0, static_cast<std::uint8_t>(s), 0, static_cast<std::uint8_t>(s + 2), 0,
                     static_cast<std::uint8_t>(p), 0});
    const auto substitute = Utf16Bytes(u"\\??\\C:\\Data\\Folder", true);
    const auto print = Utf16Bytes(u"C:\\Data\\Folder", true);
    expected.insert(expected.end(), substitute.begin(), substitute.end());
    expected.insert(expected.end(), print.begin(), print.end());
    EXPECT_EQ(buffer, expected);
}

TEST(JunctionBuffer, TargetIsUsedExactlyAsWritten) {
    // UNC and extended forms get the prefix put in front unchanged.
    for (const std::wstring& target : {std::wstring(L"\\\\srv\\share\\dir"), std::wstring(L"\\\\?\\C:\\x")}) {
        const auto buffer = BuildMountPointReparseBuffer(target);
        // The length at byte 10 leaves out the terminator, so the expected text is built without
        // one.
        const std::size_t s = U16(buffer, 10);
        const std::vector<std::uint8_t> substitute(buffer.begin() + 16,
                                                   buffer.begin() + 16 + static_cast<std::ptrdiff_t>(s));
        std::u16string expected = u"\\??\\";
        for (wchar_t c : target) expected.push_back(static_cast<char16_t>(c));
        EXPECT_EQ(substitute, Utf16Bytes(expected, false));
    }
}

TEST(JunctionBuffer, NonBmpCharactersCountInUtf16Units) {
    // Seven UTF-16 units, the last two a surrogate pair. Where wchar_t has 32 bits, the builder
    // must split the last character itself. In the print name the pair follows five units, so it
    // starts 10 bytes in.
    const std::wstring target =
        std::wstring(L"C:\\") + static_cast<wchar_t>(0xE9) + L"\\" +
        (sizeof(wchar_t) == 2 ? std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)}
                              : std::wstring{static_cast<wchar_t>(0x1F600)});
    const auto buffer = BuildMountPointReparseBuffer(target);
    EXPECT_EQ(U16(buffer, 14), 2u * 7u);
    EXPECT_EQ(U16(buffer, 18 + U16(buffer, 10) + 10), 0xD83Du);
    EXPECT_EQ(U16(buffer, 18 + U16(buffer, 10) + 12), 0xDE00u);
}

TEST(JunctionBuffer, LengthsThatDoNotFitAreRefused) {
    // S + P + 12 must fit the 16-bit data length: 4 * n + 20 <= 65535.
    const std::size_t fits = (0xFFFF - 20) / 4;
    // `fits` is 16378, giving a data length of 65532. One character more gives 65536, which would
    // wrap to 0 in 16 bits; 40000 would wrap to a plausible 28948.
    EXPECT_FALSE(BuildMountPointReparseBuffer(std::wstring(fits, L'a')).empty());
    EXPECT_TRUE(BuildMountPointReparseBuffer(std::wstring(fits + 1, L'a')).empty());
    EXPECT_TRUE(BuildMountPointReparseBuffer(std::wstring(40000, L'a')).empty());
}

// The prefix turns off Windows' usual path parsing, so it suits only paths that are already full.
// A UNC path trades its two leading backslashes for \\?\UNC\. Extended, device and relative forms
// come back unchanged.
TEST(ExtendedLength, EveryFullPathGetsTheFormWhateverItsLength) {
    const struct {
        const wchar_t* path;
        const wchar_t* form;
    } cases[] = {
        {L"C:\\a.docx", L"\\\\?\\C:\\a.docx"},
        {L"d:\\x\\y", L"\\\\?\\d:\\x\\y"},
        {L"\\\\server\\share\\a.docx", L"\\\\?\\UNC\\server\\share\\a.docx"},
        {L"\\\\?\\C:\\a.docx", L"\\\\?\\C:\\a.docx"},
        {L"\\\\?\\UNC\\s\\h\\a", L"\\\\?\\UNC\\s\\h\\a"},
        {L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
        {L"relative\\a.docx", L"relative\\a.docx"},
        {L"C:a.docx", L"C:a.docx"},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtendedLengthForm(c.path), c.form) << c.path;
    const std::wstring longPath = L"C:\\" + std::wstring(300, L'x');
    EXPECT_EQ(ExtendedLengthForm(longPath), L"\\\\?\\" + longPath);
}

// A full path starts with a letter, colon and backslash, or with two backslashes and something
// other than a third. \d\a.docx still needs the current drive, and C:a.docx the current folder of
// that drive.
TEST(FullPath, OnlyPathsThatNeedNoCurrentDirectoryOrDrive) {
    const struct {
        const wchar_t* path;
        bool full;
    } cases[] = {
        {L"C:\\a.docx", true},
        {L"z:\\", true},
        {L"\\\\server\\share\\a.docx", true},
        {L"\\\\?\\C:\\a.docx", true},
        {L"\\\\?\\UNC\\s\\h\\a", true},
        {L"\\\\.\\C:\\a.docx", true},
        {L"a.docx", false},
        {L"d\\a.docx", false},
        {L"..\\a.docx", false},
        {L".\\a.docx", false},
        {L"\\d\\a.docx", false},
        {L"C:a.docx", false},
        {L"C:", false},
        {L"1:\\a.docx", false},
        {L"\\\\", false},
        {L"\\\\\\x", false},
        {L"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "path #" << (&c - cases));
        EXPECT_EQ(IsFullPath(c.path), c.full);
    }
}
