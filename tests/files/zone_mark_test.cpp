#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "host/files/zone_mark.h"
#include "tests/win/support/test_support.h"

using namespace folvane;
using namespace folvane::test;

namespace {

class ZoneMarkTest : public ::testing::Test {
protected:
    // A file with `stream` as its Zone.Identifier content.
    std::wstring Marked(const std::string& stream, const wchar_t* name = L"doc.docx") {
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

TEST_F(ZoneMarkTest, ZonesBlockFromThreeUp) {
    const MarkCase cases[] = {
        {"[ZoneTransfer]\r\nZoneId=3\r\n", 3, true, L"Internet"},
        {"[ZoneTransfer]\r\nZoneId=4\r\n", 4, true, L"Restricted / Untrusted Sites"},
        {"[ZoneTransfer]\r\nZoneId=7\r\n", 7, true, L"(unknown zone)"},
        {"[ZoneTransfer]\r\nZoneId=2\r\n", 2, false, L"Trusted Sites"},
        {"[ZoneTransfer]\r\nZoneId=1\r\n", 1, false, L"Local Intranet"},
        {"[ZoneTransfer]\r\nZoneId=0\r\n", 0, false, L"Local Computer"},
        {"[ZoneTransfer]\r\nZoneId= \t \r\n", -1, false, L"(unknown zone)"},
        {"[ZoneTransfer]\r\nZoneId=abc\r\n", 0, false, L"Local Computer"},
        {"[ZoneTransfer]\nZoneId= 3 \n", 3, true, L"Internet"},
        {"[ZoneTransfer]\nZoneId=3", 3, true, L"Internet"},
        {"", -1, false, L"(unknown zone)"},
    };
    for (const MarkCase& c : cases) {
        const ZoneMark mark = ReadZoneMark(Marked(c.stream));
        EXPECT_EQ(mark.zoneId, c.zoneId) << c.stream;
        EXPECT_EQ(IsBlockingZone(mark.zoneId), c.blocking) << c.stream;
        EXPECT_STREQ(ZoneDisplayName(mark.zoneId), c.name) << c.stream;
    }
}

TEST_F(ZoneMarkTest, NoStreamMeansNoMark) {
    const std::wstring path = dir_ / L"plain.docx";
    WriteFileBytes(path, "content");
    for (const std::wstring& p : {path, dir_ / L"missing.docx", std::wstring(L"")}) {
        const ZoneMark mark = ReadZoneMark(p);
        EXPECT_EQ(mark.zoneId, -1);
        EXPECT_TRUE(mark.hostUrl.empty());
        EXPECT_TRUE(mark.referrerUrl.empty());
    }
}

TEST_F(ZoneMarkTest, UrlsComeBackAsUtf16) {
    const ZoneMark mark = ReadZoneMark(Marked(
        "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://mail.example/inbox\r\n"
        "HostUrl=https://h.example/\xC3\xA9t\xC3\xA9/\xE2\x82\xAC\xF0\x9F\x98\x80.docx\r\n"));
    EXPECT_EQ(mark.zoneId, 3);
    EXPECT_EQ(mark.referrerUrl, L"https://mail.example/inbox");
    EXPECT_EQ(mark.hostUrl, L"https://h.example/\u00e9t\u00e9/\u20ac\U0001F600.docx");
}

TEST_F(ZoneMarkTest, OnlyTheFirst4095BytesAreRead) {
    std::string inside(4095 - 9, ' ');
    inside += "ZoneId=3\n";
    EXPECT_EQ(ReadZoneMark(Marked(inside, L"a.docx")).zoneId, 3);
    std::string beyond(4095, ' ');
    beyond += "ZoneId=3\nHostUrl=https://late/\n";
    const ZoneMark mark = ReadZoneMark(Marked(beyond, L"b.docx"));
    EXPECT_EQ(mark.zoneId, -1);
    EXPECT_TRUE(mark.hostUrl.empty());
}

TEST_F(ZoneMarkTest, Utf16StreamIsNotBlocking) {
    const std::wstring text = L"\uFEFF[ZoneTransfer]\r\nZoneId=3\r\n";
    const std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    EXPECT_FALSE(IsBlockingZone(ReadZoneMark(Marked(bytes)).zoneId));
}

TEST_F(ZoneMarkTest, RemovingTheMark) {
    const std::wstring path = Marked("[ZoneTransfer]\r\nZoneId=3\r\n");
    EXPECT_TRUE(RemoveZoneMark(path));
    EXPECT_EQ(ReadZoneMark(path).zoneId, -1);
    EXPECT_EQ(ReadFileBytes(path), "content") << "the file itself is untouched";
    EXPECT_TRUE(RemoveZoneMark(path)) << "no mark counts as unblocked";
    EXPECT_FALSE(RemoveZoneMark(dir_ / L"no-such-folder\\x.docx"));
}
