// Which Office application a file belongs to, by its extension.
#pragma once

#include <string_view>

#include "shared/config.h"

namespace folvane {

// The applications full mode drives, in the order they are looked at.
inline constexpr OfficeApp kOfficeApps[] = {OfficeApp::Word, OfficeApp::Excel, OfficeApp::PowerPoint};

OfficeApp OfficeAppFromPath(std::wstring_view path);
// "Word", "Excel", "PowerPoint"; "" for none.
const wchar_t* OfficeAppName(OfficeApp app);

}  // namespace folvane
