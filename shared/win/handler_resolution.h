// Which preview-handler class shows a file: the registry search shared by the
// host (which reads the class) and the plug-in (which only needs a yes or no).
#pragma once

#include <windows.h>

#include <string>

#include "shared/config.h"
#include "shared/win/config_file.h"

namespace folvane {

// The registry's own choice, before any INI entry applies. S_OK with the
// class; E_INVALIDARG without extension; REGDB_E_CLASSNOTREG when nothing is
// registered; the conversion's code when the registered text is no CLSID.
HRESULT FindRegisteredPreviewHandler(const std::wstring& path, CLSID* clsid, LogFn log);

// The host's resolution: denials, then overrides, then the registry.
HRESULT FindPreviewHandlerClsid(const std::wstring& path, const HandlerOverrides& overrides, CLSID* clsid, LogFn log);

// The plug-in's acceptance check: the denials of the settings file as it is
// now, then whether a handler key exists. The registry's answer per extension
// is kept until anything under the user's or the machine's classes changes.
bool HasPreviewHandler(const wchar_t* path);

}  // namespace folvane
