#include "shared/win/config_file.h"

#include <objbase.h>

#include <vector>

#include "shared/win/handles.h"

namespace folvane {

namespace {

constexpr DWORD kModulePathStart = 260;
constexpr DWORD kModulePathMax = 32768;

// The reader asks for its keys through the known-key table (ReadHostSettings),
// so a key cannot be read without being listed (and so documented in the
// sample file).
std::wstring ReadProfileText(const wchar_t* section, const wchar_t* key, const std::wstring& path) {
    std::vector<wchar_t> buffer(kConfigValueCapacity, L'\0');
    const DWORD n =
        ::GetPrivateProfileStringW(section, key, L"", buffer.data(), static_cast<DWORD>(buffer.size()), path.c_str());
    return std::wstring(buffer.data(), n);
}

std::int32_t ReadProfileInt(const wchar_t* section, const wchar_t* key, std::int32_t fallback,
                            const std::wstring& path) {
    // The profile reader returns the value as unsigned; as a signed 32-bit
    // number a negative entry clamps to the lower bound.
    return static_cast<std::int32_t>(::GetPrivateProfileIntW(section, key, fallback, path.c_str()));
}

bool FileExists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Fetches the module path, doubling the buffer while the answer fills it.
std::wstring ModulePath(HMODULE module) {
    for (DWORD size = kModulePathStart; size <= kModulePathMax; size *= 2) {
        std::vector<wchar_t> buffer(size, L'\0');
        const DWORD n = ::GetModuleFileNameW(module, buffer.data(), size);
        if (n == 0) return {};
        if (n < size) return std::wstring(buffer.data(), n);
    }
    return {};
}

}  // namespace

std::vector<wchar_t> ReadHandlerSection(const std::wstring& path) {
    std::vector<wchar_t> buffer(kHandlerSectionCapacity, L'\0');
    ::GetPrivateProfileSectionW(KnownConfigKey(ConfigKeyId::HandlerEntries).section, buffer.data(),
                                static_cast<DWORD>(buffer.size()), path.c_str());
    return buffer;
}

std::wstring ProfileSource::Text(const wchar_t* section, const wchar_t* key) const {
    return ReadProfileText(section, key, path_);
}

std::int32_t ProfileSource::Number(const wchar_t* section, const wchar_t* key, std::int32_t fallback) const {
    return ReadProfileInt(section, key, fallback, path_);
}

std::wstring ProfileSource::Expand(const std::wstring& text) const { return ExpandEnvironmentText(text); }

std::wstring DirectoryOfPath(const std::wstring& path) {
    const std::size_t sep = path.find_last_of(L"\\/");
    if (sep == std::wstring::npos) return L".";
    return path.substr(0, sep);
}

std::wstring GetModuleDirectoryOf(HMODULE module) {
    const std::wstring path = ModulePath(module);
    if (path.empty()) return L".";
    return DirectoryOfPath(path);
}

std::wstring GetModuleDirectory() {
    HMODULE self = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(&GetModuleDirectory), &self)) {
        return L".";
    }
    return GetModuleDirectoryOf(self);
}

namespace {

// The first of the settings file's places, in search order, for which
// `found` answers true: %APPDATA%\VORNHAL, then beside the module.
template <typename Found>
std::wstring FirstConfigCandidate(Found found) {
    const DWORD size = ::GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
    if (size > 1) {
        std::vector<wchar_t> buffer(size, L'\0');
        const DWORD n = ::GetEnvironmentVariableW(L"APPDATA", buffer.data(), size);
        if (n > 0 && n < size) {
            std::wstring candidate(buffer.data(), n);
            candidate += L"\\VORNHAL\\Folvane.ini";
            if (found(candidate)) return candidate;
        }
    }
    std::wstring beside = GetModuleDirectory() + L"\\Folvane.ini";
    if (found(beside)) return beside;
    return {};
}

}  // namespace

std::wstring FindConfigFile() { return FirstConfigCandidate(&FileExists); }

std::wstring ExpandEnvironmentText(const std::wstring& text) {
    if (text.empty()) return {};
    const DWORD size = ::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (size == 0) return text;
    std::vector<wchar_t> buffer(size, L'\0');
    const DWORD n = ::ExpandEnvironmentStringsW(text.c_str(), buffer.data(), size);
    if (n == 0 || n > size) return text;
    return std::wstring(buffer.data());
}

bool ReadConfigFile(const std::wstring& path, HostConfig& config, HandlerOverrides& overrides, LogFn log) {
    if (!FileExists(path)) return false;
    const std::wstring& p = path;

    ReadHostSettings(ProfileSource(path), config);

    overrides.overrides.clear();
    overrides.denials.clear();
    const std::vector<wchar_t> section = ReadHandlerSection(p);
    for (const HandlerEntry& entry : ParseHandlerSection(section.data(), section.size())) {
        switch (entry.kind) {
            case HandlerEntry::Kind::Malformed:
                if (log) log(L"  PreviewHandlers: skipping malformed key '%ls'", entry.key.c_str());
                break;
            case HandlerEntry::Kind::Override: {
                CLSID clsid{};
                if (FAILED(::CLSIDFromString(entry.value.c_str(), &clsid))) {
                    if (log)
                        log(L"  PreviewHandlers: REJECTED (bad CLSID) %ls = %ls", entry.key.c_str(),
                            entry.value.c_str());
                } else {
                    overrides.overrides[entry.key] = entry.value;
                    if (log) log(L"  PreviewHandlers override: %ls -> %ls", entry.key.c_str(), entry.value.c_str());
                }
                break;
            }
            case HandlerEntry::Kind::Denial:
                overrides.denials.insert(entry.key);
                if (log) log(L"  PreviewHandlers deny: %ls (treated as no handler)", entry.key.c_str());
                break;
        }
    }
    if (log) {
        for (const std::wstring& line : ConfigSummaryLines(path, config, overrides)) log(L"%ls", line.c_str());
    }
    return true;
}

namespace {

bool StampOf(const std::wstring& path, ConfigFileStamp* stamp) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
    stamp->path = path;
    stamp->written = data.ftLastWriteTime;
    stamp->size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

// The denials of the settings file as last read, with that file's stamp.
// The check runs for every file the user moves to, and re-reading the file
// each time cost more than the registry search; an edited, replaced, moved
// or deleted file changes the stamp, so the next check sees the change.
// Checks may run on several threads at once.
class DenialCache {
public:
    bool Denied(const std::wstring& key) {
        // Finding the file and taking its stamp is one look at each place.
        ConfigFileStamp stamp = StampConfigFile();
        const std::wstring path = stamp.path;
        if (path.empty()) return false;
        {
            const SharedLock shared(&lock_);
            if (valid_ && stamp == stamp_) return denials_.count(key) != 0;
        }
        std::set<std::wstring> fresh = ReadDenialsOf(path);
        const bool denied = fresh.count(key) != 0;
        const ExclusiveLock exclusive(&lock_);
        stamp_ = std::move(stamp);
        denials_ = std::move(fresh);
        valid_ = true;
        return denied;
    }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
    bool valid_ = false;
    ConfigFileStamp stamp_;
    std::set<std::wstring> denials_;
};

}  // namespace

ConfigFileStamp StampConfigFile() {
    ConfigFileStamp stamp;
    if (FirstConfigCandidate([&stamp](const std::wstring& candidate) { return StampOf(candidate, &stamp); }).empty())
        return {};
    return stamp;
}

std::int32_t ReadKeepHostSeconds() {
    const std::wstring path = FindConfigFile();
    if (path.empty()) return kDefaultKeepHostSeconds;
    HostConfig config;
    ReadHostSettings(ProfileSource(path), config);
    return config.keepHostSeconds;
}

std::set<std::wstring> ReadDenialsOf(const std::wstring& path) {
    std::set<std::wstring> denials;
    const std::vector<wchar_t> section = ReadHandlerSection(path);
    for (const HandlerEntry& entry : ParseHandlerSection(section.data(), section.size())) {
        if (entry.kind == HandlerEntry::Kind::Denial) denials.insert(entry.key);
    }
    return denials;
}

bool IsHandlerDenied(const std::wstring& lowerExtension) {
    static DenialCache cache;
    return cache.Denied(lowerExtension);
}

std::set<std::wstring> ReadHandlerDenials() {
    std::set<std::wstring> denials;
    const std::wstring path = FindConfigFile();
    if (path.empty()) return denials;
    return ReadDenialsOf(path);
}

}  // namespace folvane
