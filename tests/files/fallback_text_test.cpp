/*
 * Checks the panel's wording and its helpers for sizes, times, paths and geometry as plain
 * functions, without a window or a file. Facts() supplies a readable, unmarked file, a test
 * changes the fields it is about, and ComposeFallbackText turns them into text. The expected text
 * is put together from the constants below and from InfoFor(), spelled out in full so that any
 * change of wording or line breaks fails. The cases follow the order of decision: the mark first,
 * then the result code, then the application and load mode.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/base/call_limits.h"
#include "host/files/fallback_text.h"

using namespace folvane;

namespace {

// The values have their highest bit set and do not fit a positive 32-bit integer. They are written
// as unsigned and converted, which gives the negative numbers that the facts carry.
constexpr std::int32_t kClassNotReg = static_cast<std::int32_t>(0x80040154u);
constexpr std::int32_t kAccessDenied = static_cast<std::int32_t>(0x80070005u);
constexpr std::int32_t kHandlerFailed = static_cast<std::int32_t>(0x8000FFFFu);

// Ends with the heading of the source list, so that the zone, origin and referrer lines of a case
// can follow directly.
const std::wstring kBlockedIntro =
    L"This file is blocked because Windows marked it as coming\r\n"
    L"from outside your computer \u2014 downloaded from the internet,\r\n"
    L"copied from a network share, or saved from an email\r\n"
    L"attachment.\r\n"
    L"\r\n"
    L"Microsoft Office refuses to render such files until you\r\n"
    L"explicitly trust them.  This protects you from malicious\r\n"
    L"macros, exploits and weaponised documents.  Unblock only\r\n"
    L"files whose source you trust.\r\n"
    L"\r\n"
    L"Source of the file\r\n";

// Begins with the empty line that closes the source list. A blocked text is the intro, the source
// lines, this part and then the file information.
const std::wstring kBlockedOutro =
    L"\r\n"
    L"Clicking \"Unblock this file\" below will:\r\n"
    L"  1. Remove the download mark from this file marking\r\n"
    L"     the file as trusted permanently on this computer;\r\n"
    L"     Office will open it without warning from now on.\r\n"
    L"  2. Retry the preview.\r\n"
    L"\r\n"
    L"This is equivalent to clicking \"Enable Editing\" in\r\n"
    L"Office's yellow security bar.  If you are unsure, close\r\n"
    L"this preview and inspect the file with another tool\r\n"
    L"first.\r\n";

const std::wstring kNoHandler =
    L"No MS Office preview handler is registered for this file.\r\n"
    L"\r\n"
    L"Folvane renders previews by hosting the Windows Preview\r\n"
    L"Handlers that Microsoft Office registers when it is installed.\r\n"
    L"No such handler was found on this computer for this file type.\r\n"
    L"\r\n"
    L"To enable full document previews, install Microsoft Office\r\n"
    L"(any edition that includes the relevant application \u2014 Word\r\n"
    L"for DOC/DOCX/ODT, Excel for XLS/XLSX/ODS, PowerPoint for\r\n"
    L"PPT/PPTX/ODP, Outlook for MSG, Visio for VSD/VSDX, ...).\r\n";

// Holds for kHandlerFailed alone, because the code is part of the text. The causes are kept apart,
// as they depend on the application.
const std::wstring kFailedHead =
    L"This file could not be previewed.\r\n"
    L"\r\n"
    L"The registered preview handler failed to load it\r\n"
    L"(HRESULT 0x8000FFFF).\r\n";

// Expected when the facts name no Office application; kOfficeCauses takes its place for Word,
// Excel and PowerPoint.
const std::wstring kOtherCauses =
    L"\r\n"
    L"The application that registered the handler may be\r\n"
    L"installed but broken, or the file itself may be\r\n"
    L"corrupted.\r\n";

const std::wstring kOfficeCauses =
    L"\r\n"
    L"Common causes for Office files:\r\n"
    L"  - The document is on a SharePoint site synced from a\r\n"
    L"    Microsoft 365 tenant other than your primary one \u2014\r\n"
    L"    the sandboxed preview-handler process cannot\r\n"
    L"    authenticate cross-tenant.  Files affected by this\r\n"
    L"    also refuse to preview in Windows Explorer's Alt+P\r\n"
    L"    pane; it is an Office limitation, not a\r\n"
    L"    Folvane one.\r\n"
    L"  - The document is corrupted or uses a format the\r\n"
    L"    handler does not recognise.\r\n"
    L"  - The Office installation is broken.\r\n";

// Follows the Office causes in the two switchable load modes, where the pane can change to the
// full view.
const std::wstring kTip =
    L"\r\n"
    L"Tip: click the \"\u2192 Full\" button in the top-right\r\n"
    L"corner of this pane to open the document in the real\r\n"
    L"Office application instead.  It runs as your user\r\n"
    L"with full credentials and can usually open files the\r\n"
    L"preview handler refuses.\r\n";

const std::wstring kInfoHead =
    L"\r\n"
    L"--------------------------------------------------------------\r\n"
    L"File information\r\n"
    L"\r\n";

// The mark is left at its default, which does not block, so a test sees the text for the result
// code unless it sets one. Times are handed over as finished text and appear unchanged, which is
// why the accessed time can read "(not set)".
FallbackFacts Facts(const std::wstring& path, std::int32_t hr) {
    FallbackFacts facts;
    facts.path = path;
    facts.hr = hr;
    facts.attributesRead = true;
    facts.size = 1536;
    facts.modified = L"2024-05-06 07:08:09";
    facts.created = L"2023-01-02 03:04:05";
    facts.accessed = L"(not set)";
    return facts;
}

// The values match those in Facts(), so the two must be changed together; 1536 / 1024 gives the
// 1.5 KB. An empty extension drops its whole line instead of leaving an empty field.
std::wstring InfoFor(const std::wstring& name, const std::wstring& path, const std::wstring& extension) {
    std::wstring text = kInfoHead + L"  Name:        " + name + L"\r\n" + L"  Path:        " + path + L"\r\n";
    if (!extension.empty()) text += L"  Extension:   " + extension + L"\r\n";
    text +=
        L"  Size:        1.5 KB  (1536 bytes)\r\n"
        L"  Modified:    2024-05-06 07:08:09\r\n"
        L"  Created:     2023-01-02 03:04:05\r\n"
        L"  Accessed:    (not set)\r\n";
    return text;
}

}  // namespace

TEST(FallbackText, NoHandler) {
    const FallbackFacts facts = Facts(L"C:\\docs\\plan.xyz", kClassNotReg);
    EXPECT_EQ(ComposeFallbackText(facts), kNoHandler + InfoFor(L"plan.xyz", L"C:\\docs\\plan.xyz", L".xyz"));
}

TEST(FallbackText, BlockedWinsOverEveryResultCode) {
    // Each code would choose another text for an unmarked file. Application and mode are set to
    // the pair that brings the tip, so a text that looked past the mark would show.
    for (std::int32_t hr : {kClassNotReg, kAccessDenied, kHandlerFailed}) {
        FallbackFacts facts = Facts(L"C:\\in\\report.docx", hr);
        facts.mark.zoneId = 3;
        facts.mark.hostUrl = L"https://files.example/report.docx";
        facts.mark.referrerUrl = L"https://mail.example/";
        facts.app = OfficeApp::Word;
        facts.appMode = LoadMode::QuickSwitchable;
        EXPECT_EQ(ComposeFallbackText(facts), kBlockedIntro + L"  Zone:        Internet (ZoneId=3)\r\n" +
                                                  L"  Came from:   https://files.example/report.docx\r\n" +
                                                  L"  Referrer:    https://mail.example/\r\n" + kBlockedOutro +
                                                  InfoFor(L"report.docx", L"C:\\in\\report.docx", L".docx"));
    }
}

TEST(FallbackText, BlockedSourceLines) {
    struct Case {
        int zone;
        const wchar_t* host;
        const wchar_t* referrer;
        std::wstring lines;
    };
    // In order: a referrer equal to the host is not repeated; a zone without a name still blocks
    // and shows its number; a missing host leaves out its line; addresses that differ in case
    // count as different; characters outside ASCII come through unchanged.
    const Case cases[] = {
        {4, L"https://a/", L"https://a/",
         L"  Zone:        Restricted / Untrusted Sites (ZoneId=4)\r\n  Came from:   https://a/\r\n"},
        {7, L"", L"", L"  Zone:        (unknown zone) (ZoneId=7)\r\n"},
        {3, L"", L"https://r/", L"  Zone:        Internet (ZoneId=3)\r\n  Referrer:    https://r/\r\n"},
        {3, L"https://a/", L"https://A/",
         L"  Zone:        Internet (ZoneId=3)\r\n  Came from:   https://a/\r\n  Referrer:    https://A/\r\n"},
        {3, L"https://h/\u00e9\u20ac", L"",
         L"  Zone:        Internet (ZoneId=3)\r\n  Came from:   https://h/\u00e9\u20ac\r\n"},
    };
    for (const Case& c : cases) {
        FallbackFacts facts = Facts(L"x", kHandlerFailed);
        facts.mark.zoneId = c.zone;
        facts.mark.hostUrl = c.host;
        facts.mark.referrerUrl = c.referrer;
        const std::wstring text = ComposeFallbackText(facts);
        // The length is the sum of the three expected parts, so the start is compared exactly and
        // the file information after it is left out.
        EXPECT_EQ(text.substr(0, kBlockedIntro.size() + c.lines.size() + kBlockedOutro.size()),
                  kBlockedIntro + c.lines + kBlockedOutro)
            << c.zone;
    }
}

TEST(FallbackText, UnreadableMarkSaysWhyAndBlocks) {
    struct Case {
        ZoneMarkProblem problem;
        unsigned long error;
        const wchar_t* badValue;
        std::wstring why;
    };
    // Errors 32 and 5 are put into words as well as numbers, while 23 shows the number alone. The
    // last two problems are no system errors and give none; the bad value is quoted instead.
    const Case cases[] = {
        {ZoneMarkProblem::OpenFailed, 32, L"", L"the stream could not be opened (sharing violation, err=32)"},
        {ZoneMarkProblem::OpenFailed, 5, L"", L"the stream could not be opened (access denied, err=5)"},
        {ZoneMarkProblem::ReadFailed, 23, L"", L"reading the stream failed (err=23)"},
        {ZoneMarkProblem::TooLarge, 0, L"", L"the stream is larger than 64 KiB"},
        {ZoneMarkProblem::ZoneIdNotANumber, 0, L"3a", L"its ZoneId value '3a' is not a number"},
    };
    for (const Case& c : cases) {
        FallbackFacts facts = Facts(L"C:\\in\\report.docx", kClassNotReg);
        facts.mark.problem = c.problem;
        facts.mark.systemError = c.error;
        facts.mark.badValue = c.badValue;
        // An address that was found is listed even though the mark as a whole counts as
        // unreadable.
        facts.mark.hostUrl = L"https://h/";
        const std::wstring text = ComposeFallbackText(facts);
        const std::wstring head =
            L"This file is treated as blocked because its download mark\r\ncould not be read: " + c.why + L".\r\n";
        EXPECT_EQ(text.substr(0, head.size()), head);
        EXPECT_NE(text.find(L"  Zone:        (the mark could not be read)\r\n  Came from:   https://h/\r\n" +
                            kBlockedOutro),
                  std::wstring::npos)
            << text;
        EXPECT_EQ(text.find(kNoHandler), std::wstring::npos) << "the mark wins over the result code";
    }
}

TEST(FallbackText, NotBlockingZonesUseTheResultCode) {
    // -1 means no mark, and zones 0 to 2 do not block. The host address is set to show that an
    // address alone does not block either.
    for (int zone : {-1, 0, 1, 2}) {
        FallbackFacts facts = Facts(L"C:\\a.txt", kClassNotReg);
        facts.mark.zoneId = zone;
        facts.mark.hostUrl = L"https://h/";
        EXPECT_EQ(ComposeFallbackText(facts).substr(0, kNoHandler.size()), kNoHandler) << zone;
    }
}

TEST(FallbackText, HandlerFailureCauses) {
    struct Case {
        const wchar_t* path;
        OfficeApp app;
        LoadMode mode;
        std::wstring middle;
    };
    // The application selects the causes and the mode decides on the tip. Word and Excel get the
    // tip in a switchable mode; with Quick or Full it is missing, although the causes stay the
    // same.
    const Case cases[] = {
        {L"C:\\x\\notes.pdf", OfficeApp::None, LoadMode::Quick, kOtherCauses},
        {L"C:\\x\\notes.docx", OfficeApp::Word, LoadMode::Quick, kOfficeCauses},
        {L"C:\\x\\notes.docx", OfficeApp::Word, LoadMode::Full, kOfficeCauses},
        {L"C:\\x\\notes.docx", OfficeApp::Word, LoadMode::QuickSwitchable, kOfficeCauses + kTip},
        {L"C:\\x\\notes.xlsx", OfficeApp::Excel, LoadMode::FullSwitchable, kOfficeCauses + kTip},
        {L"C:\\x\\notes.pptx", OfficeApp::PowerPoint, LoadMode::Quick, kOfficeCauses},
    };
    for (const Case& c : cases) {
        FallbackFacts facts = Facts(c.path, kHandlerFailed);
        facts.app = c.app;
        facts.appMode = c.mode;
        const std::wstring path = c.path;
        const std::wstring name = path.substr(path.rfind(L'\\') + 1);
        // The path is cut at its last dot, and the dot stays in the extension.
        EXPECT_EQ(ComposeFallbackText(facts),
                  kFailedHead + c.middle + InfoFor(name, path, path.substr(path.rfind(L'.'))))
            << static_cast<int>(c.mode);
    }
}

TEST(FallbackText, CallsGivenUpSayWhoDidNotRespondAndWithinWhatLimit) {
    const std::wstring tail =
        L"\r\nFolvane stopped waiting for it so that the pane stays\r\nusable; other files are shown as usual. "
        L"How long to\r\nwait is set in the [Timeouts] section of Folvane.ini.\r\n";
    struct Case {
        const wchar_t* path;
        OfficeApp app;
        std::int32_t hr;
        const wchar_t* cause;
    };
    // A handler that timed out is named as the preview handler even for a Word file. A timeout in
    // Office names the application, or speaks of the Office application when the facts name none.
    const Case cases[] = {
        {L"C:\\x\\slow.fvq", OfficeApp::None, kHrHandlerCallTimedOut,
         L"The preview handler did not respond within 2 seconds.\r\n"},
        {L"C:\\x\\slow.docx", OfficeApp::Word, kHrHandlerCallTimedOut,
         L"The preview handler did not respond within 2 seconds.\r\n"},
        {L"C:\\x\\slow.xlsx", OfficeApp::Excel, kHrOfficeCallTimedOut,
         L"Microsoft Excel did not respond within 30 seconds.\r\n"},
        {L"C:\\x\\slow.bin", OfficeApp::None, kHrOfficeCallTimedOut,
         L"The Office application did not respond within 30 seconds.\r\n"},
    };
    for (const Case& c : cases) {
        FallbackFacts facts = Facts(c.path, c.hr);
        facts.app = c.app;
        // A switchable mode would add the tip after a load failure. The expected text has neither
        // causes nor tip, because a timeout already has its own explanation.
        facts.appMode = LoadMode::QuickSwitchable;
        // The two limits differ, so a text that took the wrong one would say 30 seconds instead of
        // 2, or the reverse.
        facts.handlerCallMs = 2000;
        facts.officeCallMs = 30000;
        const std::wstring path = c.path;
        EXPECT_EQ(ComposeFallbackText(facts),
                  L"This file could not be previewed.\r\n\r\n" + std::wstring(c.cause) + tail +
                      InfoFor(path.substr(path.rfind(L'\\') + 1), path, path.substr(path.rfind(L'.'))))
            << c.path;
    }
}

// Whole seconds are written without a decimal, others with one: 2500 ms gives 2.5 and 1234 ms
// gives 1.2.
TEST(FallbackText, LimitsAreWrittenInSeconds) {
    const struct {
        std::int32_t ms;
        const wchar_t* text;
    } cases[] = {{1000, L"1"}, {2000, L"2"}, {2500, L"2.5"}, {8000, L"8"}, {1234, L"1.2"}, {600000, L"600"}, {0, L"0"}};
    for (const auto& c : cases) EXPECT_EQ(LimitInSeconds(c.ms), c.text) << c.ms;
}

TEST(FallbackText, AccessDeniedWithoutMarkIsAHandlerFailure) {
    FallbackFacts facts = Facts(L"C:\\a.bin", kAccessDenied);
    // The first 130 characters reach into the opening words of the causes, enough to tell this
    // text from the blocked one.
    EXPECT_EQ(ComposeFallbackText(facts).substr(0, 130),
              std::wstring(
                  L"This file could not be previewed.\r\n\r\nThe registered preview handler failed to load it\r\n"
                  L"(HRESULT 0x80070005).\r\n\r\nThe application that")
                  .substr(0, 130));
}

TEST(FallbackText, FileInformationNamesAndExtensions) {
    struct Case {
        const wchar_t* path;
        const wchar_t* name;
        const wchar_t* extension;  // empty: no line
    };
    // A dot at the very end gives no extension, a name that starts with its one dot is also its
    // own extension, and a path that ends in a separator has an empty name.
    const Case cases[] = {
        {L"report", L"report", L""},
        {L"report.docx", L"report.docx", L".docx"},
        {L"C:\\my.folder\\README", L"README", L".folder\\README"},
        {L"C:\\dir\\file.", L"file.", L""},
        {L"C:\\dir\\.hidden", L".hidden", L".hidden"},
        {L"C:\\dir\\", L"", L""},
        {L"\\\\server\\share\\a.b.c", L"a.b.c", L".c"},
    };
    for (const Case& c : cases) {
        const FallbackFacts facts = Facts(c.path, kClassNotReg);
        EXPECT_EQ(ComposeFallbackText(facts), kNoHandler + InfoFor(c.name, c.path, c.extension))
            << std::wstring(c.path).size();
    }
}

TEST(FallbackText, UnreadableAttributes) {
    FallbackFacts facts = Facts(L"C:\\gone\\x.txt", kClassNotReg);
    // Facts() has filled in size and times, but they must not appear: one line with the error
    // replaces all four. Name, path and extension come from the path and stay.
    facts.attributesRead = false;
    facts.attributesError = 3;
    EXPECT_EQ(ComposeFallbackText(facts), kNoHandler + kInfoHead +
                                              L"  Name:        x.txt\r\n"
                                              L"  Path:        C:\\gone\\x.txt\r\n"
                                              L"  Extension:   .txt\r\n"
                                              L"  (file attributes could not be read, err=3)\r\n");
}

TEST(FallbackText, LongPathsAreShownInFull) {
    // More than 600 characters, far beyond the usual limit for a path, and still neither cut nor
    // shown with a prefix.
    const std::wstring path = L"C:\\" + std::wstring(600, L'p') + L"\\f.txt";
    const FallbackFacts facts = Facts(path, kClassNotReg);
    EXPECT_EQ(ComposeFallbackText(facts), kNoHandler + InfoFor(L"f.txt", path, L".txt"));
}

TEST(FileSize, Table) {
    struct Case {
        std::uint64_t bytes;
        const wchar_t* text;
    };
    // The unit is chosen by the byte count before rounding. 1048575 bytes are below one MB and so
    // stay in KB, where 1023.999 rounds to 1024.0. GB has two decimals, KB and MB one, and bytes
    // none.
    const Case cases[] = {
        {0, L"0 B  (0 bytes)"},
        {1, L"1 B  (1 bytes)"},
        {1023, L"1023 B  (1023 bytes)"},
        {1024, L"1.0 KB  (1024 bytes)"},
        {1536, L"1.5 KB  (1536 bytes)"},
        {1048575, L"1024.0 KB  (1048575 bytes)"},
        {1048576, L"1.0 MB  (1048576 bytes)"},
        {1073741823, L"1024.0 MB  (1073741823 bytes)"},
        {1073741824, L"1.00 GB  (1073741824 bytes)"},
        {5368709120ull, L"5.00 GB  (5368709120 bytes)"},
        {18446744073709551615ull, L"17179869184.00 GB  (18446744073709551615 bytes)"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatFileSize(c.bytes), c.text) << c.bytes;
}

TEST(FileTime, Fields) {
    // Fields of one digit are filled with zeros, so that the text has the same width for any date
    // with a four-digit year.
    EXPECT_EQ(FormatTimeFields(2024, 1, 2, 3, 4, 5), L"2024-01-02 03:04:05");
    EXPECT_EQ(FormatTimeFields(1601, 12, 31, 23, 59, 59), L"1601-12-31 23:59:59");
}

TEST(ExtendedLengthPath, Forms) {
    const std::wstring longDrive = L"C:\\" + std::wstring(245, L'a');   // 248 characters
    const std::wstring shortDrive = L"C:\\" + std::wstring(244, L'a');  // 247
    const std::wstring longUnc = L"\\\\srv\\share\\" + std::wstring(240, L'a');
    // The two drive paths lie on either side of the boundary: 247 characters stay as they are, 248
    // get the prefix.
    EXPECT_EQ(ToExtendedLengthPath(shortDrive), shortDrive);
    EXPECT_EQ(ToExtendedLengthPath(longDrive), L"\\\\?\\" + longDrive);
    // A network path loses its two leading backslashes and gets the UNC form of the prefix in
    // their place.
    EXPECT_EQ(ToExtendedLengthPath(longUnc), L"\\\\?\\UNC\\" + longUnc.substr(2));
    // A path that already has this prefix, or the device prefix in the next check, is left alone
    // however long it is, so converting twice does no harm.
    EXPECT_EQ(ToExtendedLengthPath(L"\\\\?\\" + longDrive), L"\\\\?\\" + longDrive);
    EXPECT_EQ(ToExtendedLengthPath(L"\\\\.\\" + longDrive), L"\\\\.\\" + longDrive);
    EXPECT_EQ(ToExtendedLengthPath(L"\\\\srv\\s\\x"), L"\\\\srv\\s\\x");
    EXPECT_EQ(ToExtendedLengthPath(L""), L"");
}

TEST(PanelGeometry, ScalesWithDpi) {
    EXPECT_EQ(FallbackFontPixelHeight(12, 96), 12);
    EXPECT_EQ(FallbackFontPixelHeight(12, 144), 18);
    // A dpi of 0 is treated as 96, so the size stays usable when no dpi is known.
    EXPECT_EQ(FallbackFontPixelHeight(12, 0), 12);
    EXPECT_EQ(FallbackFontPixelHeight(11, 120), 14);  // 13.75 rounds up

    const PanelRect at96 = UnblockButtonRect(800, 600, 96);
    EXPECT_EQ(at96.width, 320);
    EXPECT_EQ(at96.height, 36);
    EXPECT_EQ(at96.left, 240);
    EXPECT_EQ(at96.top, 600 - 8 - 36);

    const PanelRect at144 = UnblockButtonRect(1001, 700, 144);
    EXPECT_EQ(at144.width, 480);
    EXPECT_EQ(at144.height, 54);
    // An odd remainder is cut: 521 / 2 gives 260.
    EXPECT_EQ(at144.left, (1001 - 480) / 2);
    EXPECT_EQ(700 - (at144.top + at144.height), 12);

    // A window smaller than the button does not clamp it: (100 - 320) / 2 = -110 and 20 - 8 - 36 =
    // -24, so it stays centred and is cut off at the edges.
    const PanelRect narrow = UnblockButtonRect(100, 20, 96);
    EXPECT_EQ(narrow.left, -110);
    EXPECT_EQ(narrow.top, -24);
}

TEST(PanelGeometry, MulDivRounding) {
    // 15 / 2 = 7.5 rounds away from zero, to 8 or to -8, whichever factor carries the sign.
    EXPECT_EQ(MulDivRounded(5, 3, 2), 8);
    EXPECT_EQ(MulDivRounded(-5, 3, 2), -8);
    EXPECT_EQ(MulDivRounded(5, -3, 2), -8);
    // A zero divisor gives -1, and so does a result too large for 32 bits, as in the next check.
    // The same value can also be a genuine result, so it does not prove a failure.
    EXPECT_EQ(MulDivRounded(7, 1, 0), -1);
    EXPECT_EQ(MulDivRounded(2147483647, 2, 1), -1);
}
