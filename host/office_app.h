// Which Office application a file belongs to, by its extension.
#pragma once

#include <string_view>

#include "shared/config.h"

namespace folvane {

OfficeApp OfficeAppFromPath(std::wstring_view path);
// "Word", "Excel", "PowerPoint"; "" for none.
const wchar_t* OfficeAppName(OfficeApp app);

}  // namespace folvane
