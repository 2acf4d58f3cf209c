/*
 * Runs ReadZoneMark and RemoveZoneMark against real files, whose mark lives in the named stream
 * Zone.Identifier beside the main content. A test writes the stream as raw bytes, reads it back
 * through the file's plain path and checks the zone, the URLs, the problem code or the blocking
 * verdict. The temporary folder has to be on a volume with named streams, such as NTFS, or the
 * marks can't be written.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "host/files/zone_mark.h"
#include "shared/win/handles.h"
#include "tests/win/support/test_support.h"

using namespace folvane;
using namespace folvane::test;

namespace {

class ZoneMarkTest : public ::testing::Test {
protected:
    // A file with `stream` as its Zone.Identifier content.
    std::wstring Marked(const std::string& stream, const wchar_t* name = L"doc.docx") {
        // The text after the colon names a stream of the same file, so both writes go to one file:
        // the first to its main content, the second to the mark.
        const std::wstring path = dir_ / name;
        WriteFileBytes(path, "content");
        WriteFileBytes(path + L":Zone.Identifier", stream);
        return path;
    }
    TempDir dir_;
};

struct MarkCase {
    std::string stream;
    int zoneId;
    bool blocking;
    const wchar_t* name;
};

}  // namespace

// The stream's bytes reach the parser as they are; its rules (zones, case,
// blanks, numbers, encodings) are tested on the parser itself, so one row per
// outcome is enough here.
TEST_F(ZoneMarkTest, TheStreamReadFromTheFileIsWhatTheParserJudges) {
    const MarkCase cases[] = {
        {"[ZoneTransfer]\r\nZoneId=3\r\n", 3, true, L"Internet"},
        {"[ZoneTransfer]\r\nZoneId=0\r\n", 0, false, L"Local Computer"},
        {"[ZoneTransfer]\r\nZoneId=abc\r\n", -1, true, L"(unknown zone)"},
        {"", -1, false, L"(unknown zone)"},
    };
    for (const MarkCase& c : cases) {
        SCOPED_TRACE(c.stream);
        // Each row rewrites the same doc.docx, so the write has to replace the former stream: row
        // one's ZoneId=3 left beside row two's 0 would win.
        const ZoneMark mark = ReadZoneMark(Marked(c.stream));
        EXPECT_EQ(mark.zoneId, c.zoneId);
        EXPECT_EQ(IsBlockingMark(mark), c.blocking);
        EXPECT_STREQ(ZoneDisplayName(mark.zoneId), c.name);
    }
}

TEST_F(ZoneMarkTest, NoStreamMeansNoMark) {
    const std::wstring path = dir_ / L"plain.docx";
    WriteFileBytes(path, "content");
    for (const std::wstring& p : {path, dir_ / L"missing.docx", dir_ / L"no-such-folder\\x.docx", std::wstring(L"")}) {
        // A plain file, a missing file and a missing folder give the same result, so an unmarked
        // answer doesn't prove that the file exists.
        const ZoneMark mark = ReadZoneMark(p);
        EXPECT_EQ(mark.zoneId, -1);
        EXPECT_EQ(mark.problem, ZoneMarkProblem::None) << "only a missing stream means no mark";
        EXPECT_TRUE(mark.hostUrl.empty());
        EXPECT_TRUE(mark.referrerUrl.empty());
    }
}

TEST_F(ZoneMarkTest, UrlsComeBackAsUtf16) {
    const ZoneMark mark =
        ReadZoneMark(Marked("[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://mail.example/inbox\r\n"
                            "HostUrl=https://h.example/\xC3\xA9t\xC3\xA9/\xE2\x82\xAC\xF0\x9F\x98\x80.docx\r\n"));
    EXPECT_EQ(mark.zoneId, 3);
    EXPECT_EQ(mark.referrerUrl, L"https://mail.example/inbox");
    EXPECT_EQ(mark.hostUrl, L"https://h.example/\u00e9t\u00e9/\u20ac\U0001F600.docx");
}

TEST_F(ZoneMarkTest, TheWholeStreamIsReadUpTo64KiB) {
    // The key starts at byte 16 + 5000 + 2 = 5018, so a reader that stopped after 4 KiB would miss
    // it.
    std::string late = "[ZoneTransfer]\r\n" + std::string(5000, ' ') + "\r\nZoneId=3\nHostUrl=https://late/\n";
    const ZoneMark mark = ReadZoneMark(Marked(late, L"a.docx"));
    EXPECT_EQ(mark.zoneId, 3);
    EXPECT_EQ(mark.hostUrl, L"https://late/");

    // 26 bytes of valid text and 65536 blanks make 65562, over the limit. Zone 0 alone would not
    // block, so the verdict below comes from the size.
    const std::string huge = "[ZoneTransfer]\r\nZoneId=0\r\n" + std::string(64 * 1024, ' ');
    const ZoneMark tooLarge = ReadZoneMark(Marked(huge, L"b.docx"));
    EXPECT_EQ(tooLarge.problem, ZoneMarkProblem::TooLarge);
    EXPECT_TRUE(IsBlockingMark(tooLarge));
}

TEST_F(ZoneMarkTest, Utf16StreamWithByteOrderMarkIsRead) {
    const std::wstring text = L"\uFEFF[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://h/\u00e9\r\n";
    // wchar_t is two little-endian bytes on Windows, so the copied text starts with FF FE, the
    // byte order mark of UTF-16 LE.
    const std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    const ZoneMark mark = ReadZoneMark(Marked(bytes));
    EXPECT_EQ(mark.zoneId, 3);
    EXPECT_EQ(mark.hostUrl, L"https://h/\u00e9");
}

TEST_F(ZoneMarkTest, AStreamThatCannotBeOpenedBlocks) {
    const std::wstring path = Marked("[ZoneTransfer]\r\nZoneId=0\r\n");
    // Another program holds the stream without sharing it.
    UniqueFile holder(::CreateFileW((path + L":Zone.Identifier").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Share mode 0 makes a second open fail while this handle lives. Without the hold, the checks
    // below would meet an ordinary readable stream.
    ASSERT_TRUE(holder);
    const ZoneMark mark = ReadZoneMark(path);
    EXPECT_EQ(mark.problem, ZoneMarkProblem::OpenFailed);
    EXPECT_EQ(mark.systemError, static_cast<unsigned long>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(IsBlockingMark(mark));
    holder.reset();
    EXPECT_FALSE(IsBlockingMark(ReadZoneMark(path))) << "readable again: zone 0";
}

TEST_F(ZoneMarkTest, PathsNearTheClassicLimitReadAndLoseTheirMark) {
    // 244 characters and more: the stream's name passes the classic limit
    // while the file's own does not.
    for (std::size_t length : {std::size_t{244}, std::size_t{259}, std::size_t{300}}) {
        // The stream suffix has 16 characters: 244 + 16 = 260, which no longer fits MAX_PATH with
        // its terminator. 259 is the longest classic path, and 300 takes the file's own name past
        // the limit too.
        std::wstring path = dir_ / L"";
        // The 5 is the length of ".docx". The subtraction is unsigned, so the folder's prefix may
        // have at most 239 characters for the shortest length.
        path += std::wstring(length - path.size() - 5, L'n') + L".docx";
        ASSERT_EQ(path.size(), length);
        WriteFileBytes(path, "content");
        WriteFileBytes(L"\\\\?\\" + path + L":Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\n");
        EXPECT_EQ(ReadZoneMark(path).zoneId, 3) << length;
        EXPECT_TRUE(RemoveZoneMark(path)) << length;
        EXPECT_EQ(ReadZoneMark(path).zoneId, -1) << length;
        EXPECT_EQ(ReadZoneMark(path).problem, ZoneMarkProblem::None) << length;
        ::DeleteFileW((L"\\\\?\\" + path).c_str());
    }
}

TEST_F(ZoneMarkTest, RemovingTheMark) {
    const std::wstring path = Marked("[ZoneTransfer]\r\nZoneId=3\r\n");
    EXPECT_TRUE(RemoveZoneMark(path));
    EXPECT_EQ(ReadZoneMark(path).zoneId, -1);
    EXPECT_EQ(ReadFileBytes(path), "content") << "the file itself is untouched";
    EXPECT_TRUE(RemoveZoneMark(path)) << "no mark counts as unblocked";
    // Unlike reading, which reports a missing folder as no mark, removal reports it as a failure.
    EXPECT_FALSE(RemoveZoneMark(dir_ / L"no-such-folder\\x.docx"));
}
