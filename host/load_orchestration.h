// Every load: mode choice, queuing of the newest request, fallbacks.
#pragma once

#include <windows.h>

#include <string>

#include "shared/config.h"

namespace folvane {

HRESULT LoadFileSta(const std::wstring& path);
HRESULT LoadFileWithModeSta(const std::wstring& path, OfficeApp app, bool full, bool allowAutoFallback);

}  // namespace folvane
