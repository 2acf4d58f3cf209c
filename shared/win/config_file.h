// Finding and reading Folvane.ini with the platform's profile functions.
#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "shared/config.h"

namespace folvane {

// printf-style log sink (the host passes HostLog; "%ls" for wide strings).
using LogFn = void (*)(const wchar_t* format, ...);

// Directory of the module that holds the calling code (the DLL in the
// plug-in, the program in the host), without a trailing separator; "." when
// it cannot be determined.
std::wstring GetModuleDirectory();
// Same for an explicit module (null names the program).
std::wstring GetModuleDirectoryOf(HMODULE module);
// Text before the last backslash or slash; "." when there is neither.
std::wstring DirectoryOfPath(const std::wstring& path);

// %APPDATA%\VORNHAL\Folvane.ini, else the module directory's Folvane.ini,
// whichever exists first; empty when neither does.
std::wstring FindConfigFile();

// Expands %NAME% references; empty gives empty; a failed expansion gives the
// text unchanged.
std::wstring ExpandEnvironmentText(const std::wstring& text);

// The profile functions on one file (which must outlive the source): what
// the host and the plug-in read their settings with.
class ProfileSource final : public ConfigSource {
public:
    explicit ProfileSource(const std::wstring& path) : path_(path) {}
    std::wstring Text(const wchar_t* section, const wchar_t* key) const override;
    std::int32_t Number(const wchar_t* section, const wchar_t* key, std::int32_t fallback) const override;
    std::wstring Expand(const std::wstring& text) const override;

private:
    const std::wstring& path_;
};

// The [PreviewHandlers] section of the file at `path` as the profile
// functions list it (kHandlerSectionCapacity characters).
std::vector<wchar_t> ReadHandlerSection(const std::wstring& path);

// Reads every key of the host into `config` and `overrides` and logs through
// `log` (which may be null). False, changing nothing, when the file does not
// exist. `config.logPath` is stored before the first line is logged.
bool ReadConfigFile(const std::wstring& path, HostConfig& config, HandlerOverrides& overrides, LogFn log);

// The plug-in's fresh denial set: [PreviewHandlers] denials of the file found
// now, empty when there is none.
std::set<std::wstring> ReadHandlerDenials();
// The [PreviewHandlers] denials of the file at `path`.
std::set<std::wstring> ReadDenialsOf(const std::wstring& path);

// What identifies the settings file's content without reading it: its path,
// last-write time and size; all empty when there is no file.
struct ConfigFileStamp {
    std::wstring path;
    FILETIME written{};
    ULONGLONG size = 0;

    bool operator==(const ConfigFileStamp& other) const {
        return path == other.path && written.dwLowDateTime == other.written.dwLowDateTime &&
               written.dwHighDateTime == other.written.dwHighDateTime && size == other.size;
    }
};

// The stamp of the settings file found now.
ConfigFileStamp StampConfigFile();

// [Speed] KeepHostSeconds of the settings file found now, read and clamped as
// the host reads it; the default when there is no file.
std::int32_t ReadKeepHostSeconds();

// Whether the settings file found now denies `lowerExtension` (".docx").
// The file is read again only when its path, last-write time or size has
// changed since the last call; safe on several threads at once.
bool IsHandlerDenied(const std::wstring& lowerExtension);

}  // namespace folvane
