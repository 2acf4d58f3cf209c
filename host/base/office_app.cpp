/*
 * Maps a path's extension to an Office application through a fixed table, and an application to
 * its display name. The lookup goes through the rows in order, ignoring case, and ends at the
 * first match; a path without an extension or without a row gives OfficeApp::None.
 */
#include "host/base/office_app.h"

#include "shared/text_format.h"

namespace folvane {

namespace {

struct Row {
    const wchar_t* extension;
    OfficeApp app;
};

// Each extension stands here once, so the order of the rows does not affect the result. The dot is
// part of the text, since the whole string is compared.
constexpr Row kRows[] = {
    {L".doc", OfficeApp::Word},        {L".docx", OfficeApp::Word},       {L".docm", OfficeApp::Word},
    {L".rtf", OfficeApp::Word},        {L".odt", OfficeApp::Word},        {L".dot", OfficeApp::Word},
    {L".dotx", OfficeApp::Word},       {L".dotm", OfficeApp::Word},       {L".xls", OfficeApp::Excel},
    {L".xlsx", OfficeApp::Excel},      {L".xlsm", OfficeApp::Excel},      {L".xlsb", OfficeApp::Excel},
    {L".ods", OfficeApp::Excel},       {L".xlt", OfficeApp::Excel},       {L".xltx", OfficeApp::Excel},
    {L".xltm", OfficeApp::Excel},      {L".ppt", OfficeApp::PowerPoint},  {L".pptx", OfficeApp::PowerPoint},
    {L".pptm", OfficeApp::PowerPoint}, {L".odp", OfficeApp::PowerPoint},  {L".pps", OfficeApp::PowerPoint},
    {L".ppsx", OfficeApp::PowerPoint}, {L".ppsm", OfficeApp::PowerPoint}, {L".pot", OfficeApp::PowerPoint},
    {L".potx", OfficeApp::PowerPoint}, {L".potm", OfficeApp::PowerPoint},
};

}  // namespace

OfficeApp OfficeAppFromPath(std::wstring_view path) {
    const std::wstring extension = ExtensionOf(path);
    if (extension.empty()) return OfficeApp::None;
    for (const Row& row : kRows) {
        // Report.XLSX matches the row .xlsx and gives Excel.
        if (EqualsIgnoreCase(extension, row.extension)) return row.app;
    }
    return OfficeApp::None;
}

const wchar_t* OfficeAppName(OfficeApp app) {
    switch (app) {
        case OfficeApp::Word: return L"Word";
        case OfficeApp::Excel: return L"Excel";
        case OfficeApp::PowerPoint: return L"PowerPoint";
        // An empty string and not null, so callers can print the result without a test.
        default: return L"";
    }
}

}  // namespace folvane
