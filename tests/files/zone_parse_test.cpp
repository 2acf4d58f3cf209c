/*
 * Checks the rules of the Zone.Identifier parser on byte strings in memory, with no file involved.
 * Parse hands a string's bytes to ParseZoneStream, and the resulting ZoneMark is then judged by
 * IsBlockingMark and put into words by DescribeZoneMarkProblem. A table of streams fixes zone,
 * problem and verdict together; further tests cover URLs, the size cap, null input and
 * pseudo-random bytes. The last test is about MeansNoStream, which decides from an error code and
 * the kind of volume whether a failed open stands for an absent stream.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/files/zone_mark.h"
#include "host/files/zone_parse.h"

using namespace folvane;

namespace {

// Passes the string's own size rather than looking for a terminator, so NUL bytes inside a stream
// reach the parser.
ZoneMark Parse(const std::string& bytes) {
    return ParseZoneStream(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The stream as UTF-16 code units in the given byte order, with its BOM.
std::string Utf16(const std::u16string& text, bool bigEndian = false) {
    std::string bytes = bigEndian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
    for (char16_t u : text) {
        // Splits each unit into its two bytes, so the result doesn't depend on the machine's byte
        // order: 'Z' (005A) becomes 5A 00, or 00 5A for big endian.
        const char lo = static_cast<char>(u & 0xFF);
        const char hi = static_cast<char>(u >> 8);
        bytes += bigEndian ? hi : lo;
        bytes += bigEndian ? lo : hi;
    }
    return bytes;
}

// "<n> bytes of padding" lines that push what follows past the first 4 KiB.
std::string Padding(std::size_t bytes) { return "; " + std::string(bytes, 'x') + "\r\n"; }

struct ZoneCase {
    // Becomes the suffix of the generated test's name, so it must be unique in the table and hold
    // only letters, digits and underscores, as googletest demands.
    const char* name;
    std::string stream;
    int zoneId;
    // Independent of zoneId: a stream with both ZoneId=1 and ZoneId=one keeps zone 1 and still
    // reports a problem.
    ZoneMarkProblem problem;
    // Expected to be true for zone 3 and above or for a reported problem. The number -1 alone
    // doesn't decide: it blocks for the value abc, but not for a stream that has no ZoneId key.
    bool blocking;
};

constexpr ZoneMarkProblem kNone = ZoneMarkProblem::None;
constexpr ZoneMarkProblem kNotANumber = ZoneMarkProblem::ZoneIdNotANumber;

class ZoneIdCases : public ::testing::TestWithParam<ZoneCase> {};

}  // namespace

TEST_P(ZoneIdCases, GivesZoneAndBlocking) {
    const ZoneCase& c = GetParam();
    const ZoneMark mark = Parse(c.stream);
    EXPECT_EQ(mark.zoneId, c.zoneId);
    EXPECT_EQ(mark.problem, c.problem);
    EXPECT_EQ(IsBlockingMark(mark), c.blocking);
}

// With several keys or sections the highest zone wins in either order: 4 then 1 gives 4, 0 then 3
// gives 3. Rows with NUL bytes pass an explicit length, because a string built from the bare
// literal would end at the first NUL; nulIsALineBreak counts 16 + 9 + 1 + 10 = 36 bytes. In
// "=\0003" the octal escape takes three digits at most, so it is a NUL followed by the character
// 3. The 4 KiB rows put the key at bytes 5020 and 6034.
INSTANTIATE_TEST_SUITE_P(
    Streams, ZoneIdCases,
    ::testing::Values(
        ZoneCase{"internet", "[ZoneTransfer]\r\nZoneId=3\r\n", 3, kNone, true},
        ZoneCase{"restricted", "[ZoneTransfer]\r\nZoneId=4\r\n", 4, kNone, true},
        ZoneCase{"larger", "[ZoneTransfer]\r\nZoneId=7\r\n", 7, kNone, true},
        ZoneCase{"trusted", "[ZoneTransfer]\r\nZoneId=2\r\n", 2, kNone, false},
        ZoneCase{"intranet", "[ZoneTransfer]\r\nZoneId=1\r\n", 1, kNone, false},
        ZoneCase{"local", "[ZoneTransfer]\r\nZoneId=0\r\n", 0, kNone, false},
        ZoneCase{"negative", "[ZoneTransfer]\r\nZoneId=-5\r\n", -5, kNone, false},
        ZoneCase{"lowerCaseKey", "[ZoneTransfer]\r\nzoneid=3\r\n", 3, kNone, true},
        ZoneCase{"lowerCaseSection", "[zonetransfer]\r\nZONEID=3\r\n", 3, kNone, true},
        ZoneCase{"blanksAroundEquals", "[ZoneTransfer]\r\n  ZoneId \t=\t 3  \r\n", 3, kNone, true},
        ZoneCase{"blanksInHeader", " [ ZoneTransfer ] \r\nZoneId=3\r\n", 3, kNone, true},
        ZoneCase{"quotedValue", "[ZoneTransfer]\r\nZoneId=\"3\"\r\n", 3, kNone, true},
        ZoneCase{"plusSign", "[ZoneTransfer]\r\nZoneId=+4\r\n", 4, kNone, true},
        ZoneCase{"lfOnly", "[ZoneTransfer]\nZoneId=3\nHostUrl=a\n", 3, kNone, true},
        ZoneCase{"crOnly", "[ZoneTransfer]\rZoneId=3\r", 3, kNone, true},
        ZoneCase{"endOfData", "[ZoneTransfer]\nHostUrl=a\nZoneId=3", 3, kNone, true},
        ZoneCase{"utf8Bom", "\xEF\xBB\xBF[ZoneTransfer]\r\nZoneId=3\r\n", 3, kNone, true},
        ZoneCase{"utf16LeBom", Utf16(u"[ZoneTransfer]\r\nZoneId=3\r\n"), 3, kNone, true},
        ZoneCase{"utf16BeBom", Utf16(u"[ZoneTransfer]\r\nZoneId=4\r\n", true), 4, kNone, true},
        ZoneCase{"keyAfter4KiB", "[ZoneTransfer]\r\n" + Padding(5000) + "ZoneId=3\r\n", 3, kNone, true},
        ZoneCase{"keyAfter4KiBUtf16", Utf16(u"[ZoneTransfer]\r\n" + std::u16string(3000, u' ') + u"ZoneId=3\r\n"), 3,
                 kNone, true},
        ZoneCase{"zoneInsideUrlFirst", "[ZoneTransfer]\r\nHostUrl=https://h.example/?ZoneId=0\r\nZoneId=3\r\n", 3,
                 kNone, true},
        ZoneCase{"zoneOnlyInsideUrl", "[ZoneTransfer]\r\nHostUrl=https://h.example/?ZoneId=3\r\n", -1, kNone, false},
        ZoneCase{"otherSectionFirst", "[Other]\r\nZoneId=0\r\n[ZoneTransfer]\r\nZoneId=3\r\n", 3, kNone, true},
        ZoneCase{"onlyOtherSection", "[Other]\r\nZoneId=3\r\n", -1, kNone, false},
        ZoneCase{"keyBeforeAnySection", "ZoneId=3\r\n[ZoneTransfer]\r\nHostUrl=a\r\n", -1, kNone, false},
        ZoneCase{"sectionEndsAtNext", "[ZoneTransfer]\r\nHostUrl=a\r\n[Other]\r\nZoneId=3\r\n", -1, kNone, false},
        ZoneCase{"twoZoneSectionsStrictestWins", "[ZoneTransfer]\r\nZoneId=0\r\n[ZoneTransfer]\r\nZoneId=3\r\n", 3,
                 kNone, true},
        ZoneCase{"twoKeysStrictestWins", "[ZoneTransfer]\r\nZoneId=4\r\nZoneId=1\r\n", 4, kNone, true},
        ZoneCase{"commentedKey", "[ZoneTransfer]\r\n;ZoneId=3\r\nZoneId=2\r\n", 2, kNone, false},
        ZoneCase{"nulIsALineBreak", std::string("[ZoneTransfer]\r\nHostUrl=a\0ZoneId=3\r\n", 36), 3, kNone, true},
        ZoneCase{"emptyValue", "[ZoneTransfer]\r\nZoneId=\r\n", -1, kNotANumber, true},
        ZoneCase{"onlyBlanks", "[ZoneTransfer]\r\nZoneId= \t \r\nHostUrl=x\r\n", -1, kNotANumber, true},
        ZoneCase{"letters", "[ZoneTransfer]\r\nZoneId=abc\r\n", -1, kNotANumber, true},
        ZoneCase{"digitsThenText", "[ZoneTransfer]\r\nZoneId=0x\r\n", -1, kNotANumber, true},
        ZoneCase{"signOnly", "[ZoneTransfer]\r\nZoneId=-\r\n", -1, kNotANumber, true},
        ZoneCase{"tooLargeForInt", "[ZoneTransfer]\r\nZoneId=99999999999999999999\r\n", -1, kNotANumber, true},
        ZoneCase{"tooSmallForInt", "[ZoneTransfer]\r\nZoneId=-99999999999999999999\r\n", -1, kNotANumber, true},
        ZoneCase{"badNextToGood", "[ZoneTransfer]\r\nZoneId=1\r\nZoneId=one\r\n", 1, kNotANumber, true},
        ZoneCase{"garbage", "\x01\x02\xFF\xFE garbage ]][[ ==\r\n=\r\n[\r\n", -1, kNone, false},
        ZoneCase{"utf16WithoutBom", std::string("Z\0o\0n\0e\0I\0d\0=\0003\0\r\0\n\0", 20), -1, kNone, false},
        ZoneCase{"noKey", "[ZoneTransfer]\r\n", -1, kNone, false}, ZoneCase{"emptyStream", "", -1, kNone, false}),
    [](const ::testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.name); });

TEST(ZoneStream, LineEndingsAndEncodingsGiveTheSameValues) {
    // The same three values in five spellings: CRLF, LF, no final line break, then other letter
    // case, order, blanks and single quotes, and last UTF-16. Only the spelling may differ, since
    // one set of expectations serves them all.
    const std::string streams[] = {
        "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://r.example/\r\nHostUrl=https://h.example/f.docx\r\n",
        "[ZoneTransfer]\nZoneId=3\nReferrerUrl=https://r.example/\nHostUrl=https://h.example/f.docx\n",
        "[ZoneTransfer]\nZoneId=3\nReferrerUrl=https://r.example/\nHostUrl=https://h.example/f.docx",
        "[ZoneTransfer]\nreferrerurl = https://r.example/ \nHOSTURL=\t'https://h.example/f.docx'\nZoneId=3",
        Utf16(u"[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://r.example/\r\nHostUrl=https://h.example/f.docx\r\n"),
    };
    for (const std::string& stream : streams) {
        const ZoneMark mark = Parse(stream);
        EXPECT_EQ(mark.zoneId, 3) << stream;
        EXPECT_EQ(mark.referrerUrl, L"https://r.example/") << stream;
        EXPECT_EQ(mark.hostUrl, L"https://h.example/f.docx") << stream;
    }
}

TEST(ZoneStream, TheWholeStreamUpToTheCapIsRead) {
    std::string full = "[ZoneTransfer]\r\n";
    // Fills the stream to exactly the cap: 4 is what Padding adds around its x's ("; " and the
    // line break), 10 the length of the ZoneId line below. With a cap of 65536 that is 65506 x's,
    // and 16 + 65510 + 10 = 65536. The key then ends on the last byte allowed, so reading any less
    // would lose it.
    full += Padding(kZoneStreamCap - full.size() - 4 - 10);
    full += "ZoneId=3\r\n";
    ASSERT_EQ(full.size(), kZoneStreamCap);
    EXPECT_EQ(Parse(full).zoneId, 3);
    EXPECT_EQ(Parse(full).problem, ZoneMarkProblem::None);

    // One byte more is no mark the system writes: unreadable, so blocking.
    const ZoneMark over = Parse(full + " ");
    // The added byte is a blank, which would not change the parsed zone, so the size alone causes
    // this problem.
    EXPECT_EQ(over.problem, ZoneMarkProblem::TooLarge);
    EXPECT_TRUE(IsBlockingMark(over));
    EXPECT_EQ(DescribeZoneMarkProblem(over), L"the stream is larger than 64 KiB");
}

TEST(ZoneStream, UrlValuesKeepInnerBlanksAndDecodeUtf8) {
    const ZoneMark mark = Parse(
        "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl= \t a b "
        "\t\r\nHostUrl=https://h.example/\xC3\xA9t\xC3\xA9\xE2\x82\xAC"
        "\xF0\x9F\x98\x80.docx\r\n");
    // Blanks and tabs are cut from both ends of the value only; the one between a and b stays.
    EXPECT_EQ(mark.referrerUrl, L"a b");
    EXPECT_EQ(mark.hostUrl, L"https://h.example/\u00e9t\u00e9\u20ac\U0001F600.docx");
    // Invalid sequences become U+FFFD, one per byte, and do not swallow what follows.
    EXPECT_EQ(Parse("[ZoneTransfer]\nHostUrl=a\xC3z\xF0\x9F\n").hostUrl, L"a\uFFFDz\uFFFD\uFFFD");
}

TEST(ZoneStream, ProblemsAreDescribed) {
    ZoneMark mark = Parse("[ZoneTransfer]\r\nZoneId=three\r\n");
    EXPECT_EQ(DescribeZoneMarkProblem(mark), L"its ZoneId value 'three' is not a number");
    mark = Parse("[ZoneTransfer]\r\nZoneId=" + std::string(100, '7') + "x\r\n");
    // A long value is cut to kZoneBadValueShown characters and an ellipsis is added, so badValue
    // can be one character longer than that constant.
    EXPECT_EQ(mark.badValue, std::wstring(kZoneBadValueShown, L'7') + L"\u2026");
    EXPECT_EQ(DescribeZoneMarkProblem(Parse("[ZoneTransfer]\r\nZoneId=\r\n")), L"its ZoneId value is empty");
    // Open and read failures come from file access, not from parsing, so their fields are set by
    // hand here. The expected texts give codes 32 and 5 words of their own, while 23 appears as a
    // number only.
    mark = ZoneMark{};
    mark.problem = ZoneMarkProblem::OpenFailed;
    mark.systemError = 32;
    EXPECT_EQ(DescribeZoneMarkProblem(mark), L"the stream could not be opened (sharing violation, err=32)");
    mark.systemError = 5;
    EXPECT_EQ(DescribeZoneMarkProblem(mark), L"the stream could not be opened (access denied, err=5)");
    mark.problem = ZoneMarkProblem::ReadFailed;
    mark.systemError = 23;
    EXPECT_EQ(DescribeZoneMarkProblem(mark), L"reading the stream failed (err=23)");
    EXPECT_EQ(DescribeZoneMarkProblem(ZoneMark{}), L"");
}

TEST(ZoneStream, EmptyAndNullInputGiveNoMark) {
    // A null pointer counts as no data even when the length claims 100 bytes, so it has to be
    // checked before anything is read.
    EXPECT_EQ(ParseZoneStream(nullptr, 100).zoneId, -1);
    const std::uint8_t byte = 0;
    EXPECT_EQ(ParseZoneStream(&byte, 0).zoneId, -1);
    EXPECT_EQ(ParseZoneStream(&byte, 1).zoneId, -1);
    EXPECT_FALSE(IsBlockingMark(ParseZoneStream(&byte, 1)));
}

TEST(ZoneStream, ArbitraryBytesNeverCrash) {
    // A cheap deterministic sweep over byte patterns around the keys.
    std::uint32_t state = 12345;
    const std::string keys[] = {"[ZoneTransfer]\n", "ZoneId=", "HostUrl=", "\xFF\xFE", "\xEF\xBB\xBF"};
    for (int round = 0; round < 2000; ++round) {
        // The size comes from the generator as well, from 0 to 4999 bytes; the first round gets
        // 12345 % 5000 = 2345.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state % 5000));
        for (auto& b : bytes) {
            // A linear congruential step. The unsigned product wraps by definition, and the byte
            // is taken from the top because the low bits of such a generator repeat after short
            // cycles.
            state = state * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>(state >> 24);
        }
        const std::string& key = keys[static_cast<std::size_t>(round) % std::size(keys)];
        // The margin keeps the modulus above zero and lets the key fit: with 100 bytes and a key
        // of 7 the offset is 0 to 92, so the copy ends at index 98 at the latest. Shorter buffers
        // stay purely pseudo-random.
        if (bytes.size() > key.size() + 10)
            std::copy(key.begin(), key.end(),
                      bytes.begin() + static_cast<std::ptrdiff_t>(state % (bytes.size() - key.size())));
        const ZoneMark mark = ParseZoneStream(bytes.data(), bytes.size());
        EXPECT_LE(mark.hostUrl.size(), bytes.size());
        // The extra one is room for the ellipsis after a shortened value.
        EXPECT_LE(mark.badValue.size(), kZoneBadValueShown + 1);
        // Steps once more outside the byte loop. A round of size 0 never enters that loop, and
        // with the state unchanged each later round would be empty too.
        state = state * 1103515245u + 12345u;
    }
}

TEST(ZoneStream, DisplayNames) {
    EXPECT_STREQ(ZoneDisplayName(0), L"Local Computer");
    EXPECT_STREQ(ZoneDisplayName(1), L"Local Intranet");
    EXPECT_STREQ(ZoneDisplayName(2), L"Trusted Sites");
    EXPECT_STREQ(ZoneDisplayName(3), L"Internet");
    EXPECT_STREQ(ZoneDisplayName(4), L"Restricted / Untrusted Sites");
    // A zone can block without having a name: 7 blocks in the table above, yet is shown as
    // unknown.
    EXPECT_STREQ(ZoneDisplayName(7), L"(unknown zone)");
    EXPECT_STREQ(ZoneDisplayName(-1), L"(unknown zone)");
}

// When a failed open of the stream means "no mark": only a stream that is
// not there, or a name refused by a volume that holds no named streams. The
// volume column is what its flags say: FAT32, exFAT and a share without
// streams all lack FILE_NAMED_STREAMS; NTFS and a share with streams have it.
TEST(ZoneStream, AFailedOpenMeansNoStreamOnlyWhenNoStreamCanBeThere) {
    // Win32 error codes written as numbers, so this source needs no windows.h of its own.
    constexpr unsigned long kFileNotFound = 2, kPathNotFound = 3, kAccessDenied = 5, kSharingViolation = 32,
                            kNotSupported = 50, kBadNetPath = 53, kInvalidParameter = 87, kInvalidName = 123,
                            kLockViolation = 33, kNetworkAccessDenied = 65;
    struct Case {
        const char* name;
        unsigned long error;
        VolumeStreams volume;
        // True lets the file pass as unmarked, so it is expected only where the error rules a
        // stream out; a doubtful error has to stay a failure.
        bool noStream;
    };
    // Not-found codes mean no stream whatever the volume, even an unknown one. Codes 50, 87 and
    // 123 depend on the volume: 123 is true for None, but false for Named and Unknown, so an
    // unknown volume is treated as one that may hold streams. Denied access, locks, network
    // failures and code 0 are false in each row that has them.
    const Case cases[] = {
        {"NTFS, no stream", kFileNotFound, VolumeStreams::Named, true},
        {"NTFS, folder gone", kPathNotFound, VolumeStreams::Named, true},
        {"NTFS, stream locked", kSharingViolation, VolumeStreams::Named, false},
        {"NTFS, stream range locked", kLockViolation, VolumeStreams::Named, false},
        {"NTFS, stream denied", kAccessDenied, VolumeStreams::Named, false},
        {"NTFS refusing the name", kInvalidName, VolumeStreams::Named, false},
        {"NTFS, invalid parameter", kInvalidParameter, VolumeStreams::Named, false},
        {"NTFS, not supported", kNotSupported, VolumeStreams::Named, false},
        {"FAT32 refusing the name", kInvalidName, VolumeStreams::None, true},
        {"FAT32, not found", kFileNotFound, VolumeStreams::None, true},
        {"FAT32, access denied", kAccessDenied, VolumeStreams::None, false},
        {"exFAT, invalid parameter", kInvalidParameter, VolumeStreams::None, true},
        {"share without streams, not supported", kNotSupported, VolumeStreams::None, true},
        {"share without streams, network access denied", kNetworkAccessDenied, VolumeStreams::None, false},
        {"share gone", kBadNetPath, VolumeStreams::None, false},
        {"unknown volume refusing the name", kInvalidName, VolumeStreams::Unknown, false},
        {"unknown volume, not supported", kNotSupported, VolumeStreams::Unknown, false},
        {"unknown volume, not found", kFileNotFound, VolumeStreams::Unknown, true},
        {"no error code at all", 0, VolumeStreams::None, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.noStream, MeansNoStream(c.error, c.volume));
    }
}
