/*
 * Pins down how a file identity recorded earlier is compared with the present one, and the wording
 * drawn from the verdict. The comparison table is built from one base identity, with copies
 * altered field by field, so a wrong verdict points to the field that caused it. Two further tests
 * check that a reason exists for the differences and that a refusal is placed above the panel
 * text.
 */
#include <gtest/gtest.h>

#include <optional>

#include "host/files/file_identity.h"
#include "host/files/fallback_text.h"

using namespace folvane;

namespace {

constexpr FileIdentity kShown{0x1234ABCDu, 0x0001000000000042ull, 4096, 133000000000000000ull};

// Works on a copy, so kShown stays the common base. The parameter is a plain function pointer, so
// the lambdas passed in cannot capture anything.
FileIdentity With(void (*change)(FileIdentity&)) {
    FileIdentity id = kShown;
    change(id);
    return id;
}

struct SamenessCase {
    const char* name;
    std::optional<FileIdentity> shown;
    std::optional<FileIdentity> now;
    FileSameness expected;
};

}  // namespace

TEST(FileIdentity, OnlyTheRecordedFileUnchangedInEveryFieldIsTheSame) {
    // The rows also fix the precedence: a missing record wins even when the present identity is
    // missing too. Flipping bit 40 leaves the low 32 bits at 0x42, so a comparison cut to 32 bits
    // would miss that row.
    const SamenessCase cases[] = {
        {"unchanged", kShown, kShown, FileSameness::Same},
        {"nothing recorded at show", std::nullopt, kShown, FileSameness::NotRecorded},
        {"nothing recorded, nothing now", std::nullopt, std::nullopt, FileSameness::NotRecorded},
        {"gone or unreadable now", kShown, std::nullopt, FileSameness::Unreadable},
        {"another file number", kShown, With([](FileIdentity& f) { f.fileIndex += 1; }), FileSameness::OtherFile},
        {"only the high half of the number", kShown, With([](FileIdentity& f) { f.fileIndex ^= 1ull << 40; }),
         FileSameness::OtherFile},
        {"same number on another volume", kShown, With([](FileIdentity& f) { f.volumeSerial = 0x1234ABCEu; }),
         FileSameness::OtherFile},
        {"new file of another size", kShown,
         With([](FileIdentity& f) {
             // Number and size both differ here; the number must decide, or the verdict would be
             // Resized.
             f.fileIndex = 7;
             f.size = 1;
         }),
         FileSameness::OtherFile},
        {"grown", kShown, With([](FileIdentity& f) { f.size += 1; }), FileSameness::Resized},
        {"emptied", kShown, With([](FileIdentity& f) { f.size = 0; }), FileSameness::Resized},
        {"resized and written", kShown,
         With([](FileIdentity& f) {
             // Size is judged before write time, so this is not Rewritten.
             f.size = 5;
             f.lastWrite += 1;
         }),
         FileSameness::Resized},
        {"written one tick later, same size", kShown, With([](FileIdentity& f) { f.lastWrite += 1; }),
         FileSameness::Rewritten},
        {"time set back", kShown, With([](FileIdentity& f) { f.lastWrite -= 10000000; }), FileSameness::Rewritten},
    };
    for (const SamenessCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CompareFileIdentity(c.shown, c.now), c.expected);
    }
}

TEST(FileIdentity, EveryDifferenceHasAReasonAndSameHasNone) {
    EXPECT_EQ(DescribeFileSameness(FileSameness::Same), L"");
    // Kept by hand: a new kind of difference has to be added here to be covered.
    const FileSameness differences[] = {FileSameness::NotRecorded, FileSameness::Unreadable, FileSameness::OtherFile,
                                        FileSameness::Resized, FileSameness::Rewritten};
    for (FileSameness d : differences) {
        SCOPED_TRACE(static_cast<int>(d));
        EXPECT_FALSE(DescribeFileSameness(d).empty());
    }
}

TEST(FileIdentity, RefusedUnblockSaysSoAboveThePanelText) {
    const std::wstring text = WithUnblockRefused(L"This file is blocked because\r\n", FileSameness::OtherFile);
    EXPECT_EQ(text,
              L"The download mark was left in place: this file changed\r\n"
              L"after this panel was shown (another file has its name now).\r\n"
              L"Open the file again to see what it is now before you\r\n"
              L"unblock it.\r\n"
              L"\r\n"
              L"This file is blocked because\r\n");
}
