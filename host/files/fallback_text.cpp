/*
 * Words the panel's text and works out its measures from values handed in, without reading the
 * file or a window. ComposeFallbackText chooses one of four explanations from the download mark
 * and the load result, then appends the file's details. The helpers add to one string in reading
 * order, with CR LF at each line end because a multi-line edit control breaks lines only there.
 * The size, path and scaling functions keep no state and can be called in any order.
 */
#include "host/files/fallback_text.h"

#include <cstdlib>
#include <limits>

#include "host/base/call_limits.h"
#include "host/base/office_app.h"
#include "shared/text_format.h"

namespace folvane {

namespace {

constexpr std::size_t kZoneLineCapacity = 128;
constexpr std::size_t kHrTextCapacity = 256;
constexpr std::size_t kAttributesErrorCapacity = 64;
constexpr std::size_t kSizeCapacity = 64;
// A four-digit year gives 19 characters, as in "2024-01-31 09:05:07".
constexpr std::size_t kTimeCapacity = 32;

unsigned EffectiveDpi(unsigned dpi) { return dpi == 0 ? 96 : dpi; }

// Sizes are given for 96 dpi and rounded to the nearest pixel: 36 at 144 dpi becomes 54, and 11
// becomes 17 (16.5 rounded up).
int Scale(int value, unsigned dpi) { return MulDivRounded(value, static_cast<int>(EffectiveDpi(dpi)), 96); }

// Goes through 32 bits first: where unsigned long has 64, a negative result such as 0x80040154
// would otherwise be sign-extended and print as sixteen digits.
unsigned long HrBits(std::int32_t hr) { return static_cast<unsigned long>(static_cast<std::uint32_t>(hr)); }

// A mark that is there but cannot be understood may well say "Internet".
void AppendUnreadableMark(std::wstring& text, const ZoneMark& mark) {
    text += L"This file is treated as blocked because its download mark\r\ncould not be read: ";
    text += DescribeZoneMarkProblem(mark);
    text +=
        L".\r\n\r\nWindows marks files that come from outside your computer\r\n(the Zone.Identifier stream). "
        L"A mark that cannot be read\r\nmay well say \"Internet\", so this file is not handed to\r\nOffice. "
        L"Unblock only files whose source you trust.\r\n\r\nSource of the file\r\n";
    text += L"  Zone:        (the mark could not be read)\r\n";
}

void AppendBlocked(std::wstring& text, const ZoneMark& mark) {
    // With a problem set there is no zone number to rely on, so the zone line is worded
    // differently; the addresses below are printed in both cases if there are any.
    if (mark.problem != ZoneMarkProblem::None) {
        AppendUnreadableMark(text, mark);
    } else {
        text += L"This file is blocked because Windows marked it as coming\r\nfrom outside your computer ";
        text += L"\u2014";
        text +=
            L" downloaded from the internet,\r\ncopied from a network share, or saved from an email\r\n"
            L"attachment.\r\n\r\nMicrosoft Office refuses to render such files until you\r\n"
            L"explicitly trust them.  This protects you from malicious\r\nmacros, exploits and weaponised "
            L"documents.  Unblock only\r\nfiles whose source you trust.\r\n\r\nSource of the file\r\n";
        text += FormatCapped(kZoneLineCapacity, L"  Zone:        %ls (ZoneId=%d)\r\n", ZoneDisplayName(mark.zoneId),
                             mark.zoneId);
    }
    if (!mark.hostUrl.empty()) text += L"  Came from:   " + mark.hostUrl + L"\r\n";
    // Left out when it equals the host address, so that the same address is not listed twice.
    if (!mark.referrerUrl.empty() && mark.referrerUrl != mark.hostUrl)
        text += L"  Referrer:    " + mark.referrerUrl + L"\r\n";
    // The quoted caption repeats the button text that ShowFallbackSta sets; change both together.
    text +=
        L"\r\nClicking \"Unblock this file\" below will:\r\n  1. Remove the download mark from this file marking\r\n"
        L"     the file as trusted permanently on this computer;\r\n     Office will open it without warning from "
        L"now on.\r\n  2. Retry the preview.\r\n\r\nThis is equivalent to clicking \"Enable Editing\" in\r\n"
        L"Office's yellow security bar.  If you are unsure, close\r\nthis preview and inspect the file with another "
        L"tool\r\nfirst.\r\n";
}

void AppendNoHandler(std::wstring& text) {
    text += L"No MS Office preview handler is registered for this file.\r\n";
    text += L"\r\n";
    text += L"Folvane renders previews by hosting the Windows Preview\r\n";
    text += L"Handlers that Microsoft Office registers when it is installed.\r\n";
    text += L"No such handler was found on this computer for this file type.\r\n";
    text += L"\r\n";
    text += L"To enable full document previews, install Microsoft Office\r\n";
    text += L"(any edition that includes the relevant application ";
    text += L"\u2014";
    text += L" Word\r\n";
    text += L"for DOC/DOCX/ODT, Excel for XLS/XLSX/ODS, PowerPoint for\r\n";
    text += L"PPT/PPTX/ODP, ";
    text += L"Outlook for MSG, Visio for VSD/VSDX, ...).\r\n";
}

void AppendHandlerFailed(std::wstring& text, const FallbackFacts& facts) {
    text += FormatCapped(kHrTextCapacity,
                         L"This file could not be previewed.\r\n\r\nThe registered preview handler failed to load "
                         L"it\r\n(HRESULT 0x%08lX).\r\n",
                         HrBits(facts.hr));
    // For a file that belongs to no Office application the Office causes and the tip would
    // mislead, so the text ends with a general hint.
    if (facts.app == OfficeApp::None) {
        text +=
            L"\r\nThe application that registered the handler may be\r\ninstalled but broken, or the file itself "
            L"may be\r\ncorrupted.\r\n";
        return;
    }
    text +=
        L"\r\nCommon causes for Office files:\r\n  - The document is on a SharePoint site synced from a\r\n"
        L"    Microsoft 365 tenant other than your primary one ";
    text += L"\u2014";
    text +=
        L"\r\n    the sandboxed preview-handler process cannot\r\n    authenticate cross-tenant.  Files affected by "
        L"this\r\n    also refuse to preview in Windows Explorer's Alt+P\r\n    pane; it is an Office limitation, "
        L"not a\r\n    Folvane one.\r\n  - The document is corrupted or uses a format the\r\n    handler does not "
        L"recognise.\r\n  - The Office installation is broken.\r\n";
    // The tip names a button of the pane, so it appears only when the application's mode can be
    // switched.
    if (IsSwitchableMode(facts.appMode)) {
        text += L"\r\nTip: click the \"";
        text += L"\u2192";
        text +=
            L" Full\" button in the top-right\r\ncorner of this pane to open the document in the real\r\nOffice "
            L"application instead.  It runs as your user\r\nwith full credentials and can usually open files the\r\n"
            L"preview handler refuses.\r\n";
    }
}

// A call the host gave up: say who did not answer, and that waiting longer
// is a setting.
void AppendNoResponse(std::wstring& text, const FallbackFacts& facts) {
    text += L"This file could not be previewed.\r\n\r\n";
    // The result code decides which of the two limits is quoted; each timeout has its own setting.
    if (facts.hr == kHrOfficeCallTimedOut) {
        // The name may be empty but must not be null, as its first character is read. "Word" gives
        // "Microsoft Word did not respond", an empty name "The Office application did not
        // respond".
        const wchar_t* name = OfficeAppName(facts.app);
        text += std::wstring(*name ? L"Microsoft " : L"") + (*name ? name : L"The Office application") +
                L" did not respond within " + LimitInSeconds(facts.officeCallMs) + L" seconds.\r\n";
    } else {
        text += L"The preview handler did not respond within " + LimitInSeconds(facts.handlerCallMs) + L" seconds.\r\n";
    }
    text +=
        L"\r\nFolvane stopped waiting for it so that the pane stays\r\nusable; other files are shown as usual. "
        L"How long to\r\nwait is set in the [Timeouts] section of Folvane.ini.\r\n";
}

void AppendFileInformation(std::wstring& text, const FallbackFacts& facts) {
    text += L"\r\n";
    text += L"--------------------------------------------------------------\r\n";
    text += L"File information\r\n";
    text += L"\r\n";
    // The name is what follows the last backslash: "C:\docs\a.docx" gives "a.docx". A path without
    // a backslash is shown whole.
    const std::size_t slash = facts.path.rfind(L'\\');
    const std::wstring name = slash == std::wstring::npos ? facts.path : facts.path.substr(slash + 1);
    text += L"  Name:        " + name + L"\r\n";
    text += L"  Path:        " + facts.path + L"\r\n";
    const std::wstring extension = ExtensionOf(facts.path);
    if (!extension.empty()) text += L"  Extension:   " + extension + L"\r\n";
    // When the attributes could not be read, the size and times in the facts were never filled in;
    // the error code is printed in their place.
    if (facts.attributesRead) {
        text += L"  Size:        " + FormatFileSize(facts.size) + L"\r\n";
        text += L"  Modified:    " + facts.modified + L"\r\n";
        text += L"  Created:     " + facts.created + L"\r\n";
        text += L"  Accessed:    " + facts.accessed + L"\r\n";
    } else {
        text += FormatCapped(kAttributesErrorCapacity, L"  (file attributes could not be read, err=%lu)\r\n",
                             facts.attributesError);
    }
}

}  // namespace

std::wstring ComposeFallbackText(const FallbackFacts& facts) {
    std::wstring text;
    // The mark is tested before the result code: a blocked file gets the blocking text whatever
    // the load returned, and this is also the condition under which ShowFallbackSta adds the
    // button the text speaks of.
    if (IsBlockingMark(facts.mark)) {
        AppendBlocked(text, facts.mark);
    } else if (facts.hr == kHrClassNotRegistered) {
        AppendNoHandler(text);
    } else if (facts.hr == kHrHandlerCallTimedOut || facts.hr == kHrOfficeCallTimedOut) {
        AppendNoResponse(text, facts);
    } else {
        AppendHandlerFailed(text, facts);
    }
    AppendFileInformation(text, facts);
    return text;
}

// Puts the refusal ahead of the unchanged text, so the reason is at the top and the file details
// stay readable below. It does not look for an earlier refusal: a second call would add a second
// paragraph.
std::wstring WithUnblockRefused(const std::wstring& panelText, FileSameness why) {
    return L"The download mark was left in place: this file changed\r\nafter this panel was shown (" +
           DescribeFileSameness(why) +
           L").\r\nOpen the file again to see what it is now before you\r\nunblock it.\r\n\r\n" + panelText;
}

// The unit is chosen on the whole byte count, before rounding: 1023 gives "1023 B", 1536 gives
// "1.5 KB  (1536 bytes)", and 1048575, one byte short of a megabyte, gives "1024.0 KB". The exact
// count at the end comes from the integer, not from the rounded double.
std::wstring FormatFileSize(std::uint64_t bytes) {
    constexpr std::uint64_t kKb = 1024;
    constexpr std::uint64_t kMb = kKb * 1024;
    constexpr std::uint64_t kGb = kMb * 1024;
    const double n = static_cast<double>(bytes);
    std::wstring first;
    if (bytes < kKb) {
        first = FormatCapped(kSizeCapacity, L"%llu B", static_cast<unsigned long long>(bytes));
    } else if (bytes < kMb) {
        first = FormatCapped(kSizeCapacity, L"%.1f KB", n / static_cast<double>(kKb));
    } else if (bytes < kGb) {
        first = FormatCapped(kSizeCapacity, L"%.1f MB", n / static_cast<double>(kMb));
    } else {
        first = FormatCapped(kSizeCapacity, L"%.2f GB", n / static_cast<double>(kGb));
    }
    return first + FormatCapped(kSizeCapacity, L"  (%llu bytes)", static_cast<unsigned long long>(bytes));
}

std::wstring FormatTimeFields(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                              unsigned second) {
    return FormatCapped(kTimeCapacity, L"%04u-%02u-%02u %02u:%02u:%02u", year, month, day, hour, minute, second);
}

// Lets long paths past the classic length limit. A path of 247 characters is returned as it is,
// one of 248 gets the prefix. The prefix switches off path normalisation, so a long path must be
// absolute, with backslashes and no "." or ".." parts.
std::wstring ToExtendedLengthPath(std::wstring_view path) {
    // Already extended or a device path: a second prefix would make it invalid.
    if (path.size() >= 4 && (path.substr(0, 4) == L"\\\\?\\" || path.substr(0, 4) == L"\\\\.\\"))
        return std::wstring(path);
    if (path.size() <= 247) return std::wstring(path);
    // Has to come before the general case, as a share needs its own form: "\\server\share\a.docx"
    // becomes "\\?\UNC\server\share\a.docx", with the two leading backslashes dropped.
    if (path.substr(0, 2) == L"\\\\") return L"\\\\?\\UNC\\" + std::wstring(path.substr(2));
    return L"\\\\?\\" + std::wstring(path);
}

// Computes value * numerator / denominator with halves rounded away from zero: 5 * 1 / 2 gives 3,
// and -5 * 1 / 2 gives -3. It returns -1 for a zero denominator or a result too large for int,
// which a caller cannot tell from a true -1.
int MulDivRounded(int value, int numerator, int denominator) {
    if (denominator == 0) return -1;
    // The product of two 32-bit values fits into 64 bits, so only the quotient needs a range
    // check.
    const long long product = static_cast<long long>(value) * numerator;
    const bool negative = (product < 0) != (denominator < 0);
    const unsigned long long a = static_cast<unsigned long long>(product < 0 ? -product : product);
    const unsigned long long d = static_cast<unsigned long long>(std::llabs(static_cast<long long>(denominator)));
    // Adding half the divisor to the magnitude rounds to nearest; the sign is set aside before and
    // put back at the end, which keeps the rounding symmetric.
    const unsigned long long q = (a + d / 2) / d;
    if (q > static_cast<unsigned long long>(std::numeric_limits<int>::max())) return -1;
    return negative ? -static_cast<int>(q) : static_cast<int>(q);
}

// Centred, with a gap of 8 scaled pixels to the bottom edge. A client area of 800 by 600 at 96 dpi
// gives 320 by 36 at left 240, top 556. In a client area narrower than the button, left turns
// negative and both ends are cut equally: width 200 gives -60.
PanelRect UnblockButtonRect(int clientWidth, int clientHeight, unsigned dpi) {
    PanelRect rect;
    rect.width = Scale(320, dpi);
    rect.height = Scale(36, dpi);
    rect.left = (clientWidth - rect.width) / 2;
    rect.top = clientHeight - Scale(8, dpi) - rect.height;
    return rect;
}

// Returns a positive height; CreateFallbackFont negates it for CreateFontW.
int FallbackFontPixelHeight(int fontSize, unsigned dpi) { return Scale(fontSize, dpi); }

}  // namespace folvane
