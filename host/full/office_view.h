// What the file manager asks of the document full mode shows: copy, select
// all, scroll, find and the print dialog, through the application's own
// object model. Each is false when the application cannot (no document on
// show, a member it lacks, a call that fails or is not answered in time).
#pragma once

#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_FULL)
#error "host/full is not visible from another host subsystem"
#endif

#include <string>

#include "shared/config.h"

namespace folvane {

bool CopyInOfficeSta(OfficeApp app);
bool SelectAllInOfficeSta(OfficeApp app);
// `percent` 0 to 100 of the document's length.
bool ScrollOfficeSta(OfficeApp app, int percent);
// The lister's search flags (kFindFirst, ...): Word's Find.Execute, Excel's
// Cells.Find on the active sheet; the match is selected. PowerPoint: false.
bool FindInOfficeSta(OfficeApp app, const std::wstring& text, int flags);
// Whether the application can show its print dialog for the shown document
// (Word, Excel); then ShowOfficePrintDialogSta shows it and returns when the
// person has closed it.
bool HasOfficePrintDialog(OfficeApp app);
bool ShowOfficePrintDialogSta(OfficeApp app);

}  // namespace folvane
