#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/files/zone_mark.h"
#include "host/files/zone_parse.h"

using namespace folvane;

namespace {

ZoneStreamFields Parse(const std::string& bytes) {
    return ParseZoneStream(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

struct ZoneCase {
    const char* name;
    std::string stream;
    int zoneId;
    bool blocking;
};

class ZoneIdCases : public ::testing::TestWithParam<ZoneCase> {};

}  // namespace

TEST_P(ZoneIdCases, GivesZoneAndBlocking) {
    const ZoneCase& c = GetParam();
    const ZoneStreamFields fields = Parse(c.stream);
    EXPECT_EQ(fields.zoneId, c.zoneId);
    EXPECT_EQ(IsBlockingZone(fields.zoneId), c.blocking);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ZoneIdCases,
    ::testing::Values(ZoneCase{"internet", "[ZoneTransfer]\r\nZoneId=3\r\n", 3, true},
                      ZoneCase{"restricted", "[ZoneTransfer]\r\nZoneId=4\r\n", 4, true},
                      ZoneCase{"larger", "[ZoneTransfer]\r\nZoneId=7\r\n", 7, true},
                      ZoneCase{"trusted", "[ZoneTransfer]\r\nZoneId=2\r\n", 2, false},
                      ZoneCase{"intranet", "[ZoneTransfer]\r\nZoneId=1\r\n", 1, false},
                      ZoneCase{"local", "[ZoneTransfer]\r\nZoneId=0\r\n", 0, false},
                      ZoneCase{"negative", "ZoneId=-5\r\n", -5, false},
                      ZoneCase{"onlyBlanks", "[ZoneTransfer]\r\nZoneId= \t \r\nHostUrl=x\r\n", -1, false},
                      ZoneCase{"emptyValue", "ZoneId=\n", -1, false},
                      ZoneCase{"letters", "ZoneId=abc\r\n", 0, false},
                      ZoneCase{"paddedThree", "ZoneId=  3 \t\r\n", 3, true},
                      ZoneCase{"digitsThenText", "ZoneId=3x\r\n", 3, true},
                      ZoneCase{"plusSign", "ZoneId=+4\r\n", 4, true},
                      ZoneCase{"crlf", "ZoneId=3\r\nHostUrl=a\r\n", 3, true},
                      ZoneCase{"lfOnly", "ZoneId=3\nHostUrl=a\n", 3, true},
                      ZoneCase{"endOfData", "HostUrl=a\nZoneId=3", 3, true},
                      ZoneCase{"noSectionNeeded", "junk ZoneId=3 trailing\n", 3, true},
                      ZoneCase{"caseMatters", "zoneid=3\r\n", -1, false},
                      ZoneCase{"noKey", "[ZoneTransfer]\r\n", -1, false},
                      ZoneCase{"firstOccurrenceWins", "ZoneId=1\r\nZoneId=3\r\n", 1, false},
                      ZoneCase{"stopsAtNul", std::string("HostUrl=a\0ZoneId=3\r\n", 20), -1, false},
                      ZoneCase{"hugeSaturates", "ZoneId=99999999999999999999\r\n", 2147483647, true},
                      ZoneCase{"hugeNegativeSaturates", "ZoneId=-99999999999999999999\r\n", -2147483647 - 1, false},
                      ZoneCase{"utf16", std::string("Z\0o\0n\0e\0I\0d\0=\0003\0\r\0\n\0", 20), -1, false}),
    [](const ::testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.name); });

TEST(ZoneStream, LineEndingsGiveTheSameValues) {
    const char* streams[] = {
        "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://r.example/\r\nHostUrl=https://h.example/f.docx\r\n",
        "[ZoneTransfer]\nZoneId=3\nReferrerUrl=https://r.example/\nHostUrl=https://h.example/f.docx\n",
        "[ZoneTransfer]\nZoneId=3\nReferrerUrl=https://r.example/\nHostUrl=https://h.example/f.docx",
    };
    for (const char* stream : streams) {
        const ZoneStreamFields fields = Parse(stream);
        EXPECT_EQ(fields.zoneId, 3) << stream;
        EXPECT_EQ(fields.referrerUrl, "https://r.example/") << stream;
        EXPECT_EQ(fields.hostUrl, "https://h.example/f.docx") << stream;
    }
}

TEST(ZoneStream, KeysBeyondTheReadLimitAreNotSeen) {
    std::string stream(kZoneReadLimit - 9, 'x');
    stream += "ZoneId=3\n";  // ends exactly at byte 4,095
    EXPECT_EQ(Parse(stream).zoneId, 3);

    std::string late(kZoneReadLimit, 'x');
    late += "ZoneId=3\nHostUrl=h\n";
    const ZoneStreamFields fields = Parse(late);
    EXPECT_EQ(fields.zoneId, -1);
    EXPECT_TRUE(fields.hostUrl.empty());

    // A value cut by the limit keeps what lies inside it.
    std::string cut(kZoneReadLimit - 8, 'x');
    cut += "ZoneId=34\n";
    EXPECT_EQ(Parse(cut).zoneId, 3);
}

TEST(ZoneStream, ValuesAreTrimmedOfBlanksOnly) {
    EXPECT_EQ(ExtractZoneValue("HostUrl= \t a b \t\r\n", "HostUrl="), "a b");
    EXPECT_EQ(ExtractZoneValue("HostUrl=\va\v\n", "HostUrl="), "\va\v");
    EXPECT_EQ(ExtractZoneValue("HostUrl=", "HostUrl="), "");
    EXPECT_EQ(ExtractZoneValue("xHostUrl=mid\n", "HostUrl="), "mid");
    EXPECT_EQ(ExtractZoneValue("nothing", "HostUrl="), "");
}

TEST(ZoneStream, UrlsStayUtf8BytesAndReferrerIsSeparate) {
    const ZoneStreamFields fields =
        Parse("ZoneId=3\r\nReferrerUrl=https://r/\r\nHostUrl=https://h.example/\xC3\xA9t\xC3\xA9\xE2\x82\xAC.docx\r\n");
    EXPECT_EQ(fields.referrerUrl, "https://r/");
    EXPECT_EQ(fields.hostUrl, "https://h.example/\xC3\xA9t\xC3\xA9\xE2\x82\xAC.docx");
}

TEST(ZoneStream, EmptyAndNullInputGiveNoMark) {
    EXPECT_EQ(ParseZoneStream(nullptr, 100).zoneId, -1);
    const std::uint8_t byte = 0;
    EXPECT_EQ(ParseZoneStream(&byte, 0).zoneId, -1);
    EXPECT_EQ(ParseZoneStream(&byte, 1).zoneId, -1);
}

TEST(ZoneStream, ArbitraryBytesNeverCrash) {
    // A cheap deterministic sweep over byte patterns around the keys.
    std::uint32_t state = 12345;
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state % 5000));
        for (auto& b : bytes) {
            state = state * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>(state >> 24);
        }
        const std::string key = round % 2 ? "ZoneId=" : "HostUrl=";
        if (bytes.size() > key.size() + 10)
            std::copy(key.begin(), key.end(), bytes.begin() + static_cast<std::ptrdiff_t>(state % (bytes.size() - key.size())));
        const ZoneStreamFields fields = ParseZoneStream(bytes.data(), bytes.size());
        EXPECT_LE(fields.hostUrl.size(), kZoneReadLimit);
        state = state * 1103515245u + 12345u;
    }
}

TEST(ZoneStream, DisplayNames) {
    EXPECT_STREQ(ZoneDisplayName(0), L"Local Computer");
    EXPECT_STREQ(ZoneDisplayName(1), L"Local Intranet");
    EXPECT_STREQ(ZoneDisplayName(2), L"Trusted Sites");
    EXPECT_STREQ(ZoneDisplayName(3), L"Internet");
    EXPECT_STREQ(ZoneDisplayName(4), L"Restricted / Untrusted Sites");
    EXPECT_STREQ(ZoneDisplayName(7), L"(unknown zone)");
    EXPECT_STREQ(ZoneDisplayName(-1), L"(unknown zone)");
}
