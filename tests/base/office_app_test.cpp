/*
 * Checks a table of paths against the Office application expected for each, then two of the names.
 */
#include <gtest/gtest.h>

#include "host/base/office_app.h"

using namespace folvane;

TEST(OfficeAppFromPath, ByLastExtensionIgnoringCase) {
    // What counts is the text after the last dot of the file name: "x.docx.pdf" gives None,
    // "x.pdf.docx" gives Word. A dot in a folder name does not count, and a path without an
    // extension gives None.
    struct Case {
        const wchar_t* path;
        OfficeApp app;
    } cases[] = {
        {L"C:\\x\\Report.DOCX", OfficeApp::Word},
        {L"a.rtf", OfficeApp::Word},
        {L"a.dotm", OfficeApp::Word},
        {L"b.xlsb", OfficeApp::Excel},
        {L"b.ODS", OfficeApp::Excel},
        {L"c.potm", OfficeApp::PowerPoint},
        {L"c.odp", OfficeApp::PowerPoint},
        {L"archive.tar.gz", OfficeApp::None},
        {L"README", OfficeApp::None},
        {L"C:\\dir.docx\\file", OfficeApp::None},
        {L"C:\\x\\file.", OfficeApp::None},
        {L"x.docx.pdf", OfficeApp::None},
        {L"x.pdf.docx", OfficeApp::Word},
        {L"", OfficeApp::None},
    };
    for (const auto& c : cases) EXPECT_EQ(OfficeAppFromPath(c.path), c.app) << static_cast<int>(c.app);
    EXPECT_STREQ(OfficeAppName(OfficeApp::PowerPoint), L"PowerPoint");
    EXPECT_STREQ(OfficeAppName(OfficeApp::None), L"");
}
