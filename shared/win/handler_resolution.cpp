/*
 * Finds the preview handler for a file from its extension by trying a fixed series of keys under
 * HKEY_CLASSES_ROOT. One walk, SearchRegistry, builds the key paths and leaves the verdict on each
 * to a callback. The host's callback reads a CLSID from the key, while the plug-in's only tests
 * that the key opens. Settings come before the registry on both sides: a denied extension never
 * reaches the walk. The plug-in's yes or no answers are remembered in a locked cache that is
 * emptied when the classes registry changes.
 */
#include "shared/win/handler_resolution.h"

#include <objbase.h>

#include <map>

#include "shared/text_format.h"
#include "shared/win/handles.h"
#include "shared/win/registry_watch.h"

namespace folvane {

namespace {

// IID_IPreviewHandler in registry form, as the plug-in names the key.
constexpr const wchar_t* kHandlerKeyNamePlugin = L"{8895b1c6-b41f-4c1c-a562-0d564250836f}";
constexpr GUID kIidPreviewHandler = {0x8895b1c6, 0xb41f, 0x4c1c, {0xa5, 0x62, 0x0d, 0x56, 0x42, 0x50, 0x83, 0x6f}};
constexpr DWORD kValueBytes = 512;
constexpr DWORD kValueNameChars = 512;

// StringFromGUID2 writes upper-case hexadecimal digits, unlike the plug-in's literal; registry key
// names ignore case, so both spellings open the same key.
std::wstring HostHandlerKeyName() {
    wchar_t text[64] = {};
    ::StringFromGUID2(kIidPreviewHandler, text, 64);
    return text;
}

// A REG_SZ or REG_EXPAND_SZ value (unexpanded) that fits in 512 bytes.
bool ReadStringValue(const std::wstring& keyPath, const wchar_t* valueName, std::wstring* text) {
    UniqueKey key;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
    BYTE buffer[kValueBytes + sizeof(wchar_t)] = {};
    DWORD type = 0;
    // Goes in as the room offered and comes back as the bytes stored. A value over 512 bytes makes
    // the query fail, so the caller gets false and not a shortened text.
    DWORD size = kValueBytes;
    if (::RegQueryValueExW(key.get(), valueName, nullptr, &type, buffer, &size) != ERROR_SUCCESS) return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    std::wstring value(reinterpret_cast<const wchar_t*>(buffer), size / sizeof(wchar_t));
    // The stored size usually counts the terminator: "txtfile" takes 16 bytes, which gives 8
    // characters, cut here to 7. A null left inside would end the path early once a suffix is
    // appended and c_str() is handed to the registry.
    const std::size_t nul = value.find(L'\0');
    if (nul != std::wstring::npos) value.resize(nul);
    *text = std::move(value);
    return true;
}

bool ReadDefaultValue(const std::wstring& keyPath, std::wstring* text) {
    return ReadStringValue(keyPath, nullptr, text);
}

bool KeyExists(const std::wstring& keyPath) {
    UniqueKey key;
    return ::RegOpenKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// Which step of the walk produced a hit, in the order the steps are tried. It only selects the
// wording of the log line.
enum class Route { Direct, ProgId, OpenWith, Associations, PerceivedType };

// Walks the candidates in order; `hit` is asked for each handler key and ends
// the walk when it answers true.
template <typename Hit>
bool SearchRegistry(const std::wstring& extension, const std::wstring& handlerKeyName, Hit hit) {
    // For ".txt" the first candidate is ".txt\shellex\{...}"; the later steps put a ProgID or a
    // SystemFileAssociations path in front of the same suffix.
    const std::wstring suffix = L"\\shellex\\" + handlerKeyName;

    if (hit(extension + suffix, Route::Direct, L"")) return true;

    std::wstring progId;
    if (ReadDefaultValue(extension, &progId) && !progId.empty()) {
        if (hit(progId + suffix, Route::ProgId, progId)) return true;
    }

    {
        UniqueKey openWith;
        if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, (extension + L"\\OpenWithProgids").c_str(), 0, KEY_READ,
                            openWith.put()) == ERROR_SUCCESS) {
            for (DWORD index = 0;; ++index) {
                wchar_t name[kValueNameChars] = {};
                // Reset on each round because the call replaces the capacity with the length of
                // the name it returned.
                DWORD nameChars = kValueNameChars;
                if (::RegEnumValueW(openWith.get(), index, name, &nameChars, nullptr, nullptr, nullptr, nullptr) !=
                    ERROR_SUCCESS)
                    break;
                // The key's unnamed default value is listed with length 0 and names no ProgID. The
                // names themselves are the candidates here, so their data is not fetched.
                if (nameChars == 0) continue;
                const std::wstring candidate(name, nameChars);
                if (hit(candidate + suffix, Route::OpenWith, candidate)) return true;
            }
        }
    }

    if (hit(L"SystemFileAssociations\\" + extension + suffix, Route::Associations, L"")) return true;

    // A perceived type of "text" leads to "SystemFileAssociations\text\shellex\{...}", the
    // broadest candidate and therefore the last.
    std::wstring perceived;
    if (ReadStringValue(extension, L"PerceivedType", &perceived) && !perceived.empty()) {
        if (hit(L"SystemFileAssociations\\" + perceived + suffix, Route::PerceivedType, perceived)) return true;
    }
    return false;
}

void LogHit(LogFn log, const std::wstring& extension, Route route, const std::wstring& name) {
    if (!log) return;
    switch (route) {
        case Route::Direct: log(L"FindPreviewHandlerClsid: '%ls' found via direct shellex", extension.c_str()); break;
        case Route::ProgId:
            log(L"FindPreviewHandlerClsid: '%ls' found via ProgID '%ls'", extension.c_str(), name.c_str());
            break;
        case Route::OpenWith:
            log(L"FindPreviewHandlerClsid: '%ls' found via OpenWithProgids '%ls'", extension.c_str(), name.c_str());
            break;
        case Route::Associations:
            log(L"FindPreviewHandlerClsid: '%ls' found via SystemFileAssociations\\<ext>", extension.c_str());
            break;
        case Route::PerceivedType:
            log(L"FindPreviewHandlerClsid: '%ls' found via PerceivedType '%ls'", extension.c_str(), name.c_str());
            break;
    }
}

// The plug-in's answers per extension (lower case), kept while
// the classes registry stays unchanged: the file manager asks for every file
// the user moves to, and the walk costs up to a handful of key opens.
class HandlerKeyCache {
public:
    // The lock is exclusive even for a lookup, since any call may clear or extend the map, and it
    // stays held during the walk, so other callers wait. The watch is asked before the lookup so
    // that answers from before a change are dropped first. A "no" is remembered just like a "yes".
    bool Has(const std::wstring& extension) {
        const ExclusiveLock hold(&lock_);
        if (!watch_.Unchanged()) answers_.clear();
        const auto known = answers_.find(extension);
        if (known != answers_.end()) return known->second;
        const bool found = SearchRegistry(extension, kHandlerKeyNamePlugin,
                                          [](const std::wstring& handlerKey, Route, const std::wstring&) {
                                              return KeyExists(handlerKey);
                                          });
        // A folder of many kinds cannot grow the map without bound.
        if (answers_.size() >= kMaxAnswers) answers_.clear();
        answers_.emplace(extension, found);
        return found;
    }

private:
    // With 4096 answers stored, the next new extension empties the map and becomes its only entry.
    static constexpr std::size_t kMaxAnswers = 4096;
    SRWLOCK lock_ = SRWLOCK_INIT;
    // Used only with lock_ held, like the map it guards.
    ClassesChangeWatch watch_;
    std::map<std::wstring, bool> answers_;
};

}  // namespace

// The first key with a readable default value ends the walk, even when its text is no CLSID; the
// conversion's error is then the result and later candidates are not tried. `clsid` may be null
// and is written only on success.
HRESULT FindRegisteredPreviewHandler(const std::wstring& path, CLSID* clsid, LogFn log) {
    const std::wstring extension = ExtensionOf(path);
    if (extension.empty()) return E_INVALIDARG;
    HRESULT result = REGDB_E_CLASSNOTREG;
    const bool found = SearchRegistry(extension, HostHandlerKeyName(),
                                      [&](const std::wstring& handlerKey, Route route, const std::wstring& name) {
                                          std::wstring text;
                                          // A key that is absent or has no readable default value
                                          // does not count as a hit, so the walk goes on to the
                                          // next candidate.
                                          if (!ReadDefaultValue(handlerKey, &text)) return false;
                                          LogHit(log, extension, route, name);
                                          CLSID value{};
                                          result = ::CLSIDFromString(text.c_str(), &value);
                                          if (SUCCEEDED(result) && clsid) *clsid = value;
                                          return true;
                                      });
    if (!found && log) log(L"FindPreviewHandlerClsid: no preview handler found for '%ls'", extension.c_str());
    return found ? result : REGDB_E_CLASSNOTREG;
}

HRESULT FindPreviewHandlerClsid(const std::wstring& path, const HandlerOverrides& overrides, CLSID* clsid, LogFn log) {
    const std::wstring extension = ExtensionOf(path);
    if (extension.empty()) return E_INVALIDARG;
    // Denials and overrides are looked up by the lower-case extension, so ".DOCX" matches an entry
    // for ".docx".
    const std::wstring key = ToLowerText(extension);
    if (overrides.denials.count(key) != 0) {
        if (log) log(L"FindPreviewHandlerClsid: '%ls' DENIED via INI [PreviewHandlers]", key.c_str());
        // The same code as for an extension with nothing registered, so a denial looks like "no
        // handler" to the caller.
        return REGDB_E_CLASSNOTREG;
    }
    const auto entry = overrides.overrides.find(key);
    if (entry != overrides.overrides.end()) {
        CLSID value{};
        const HRESULT hr = ::CLSIDFromString(entry->second.c_str(), &value);
        if (log)
            log(L"FindPreviewHandlerClsid: '%ls' resolved via INI override PreviewHandlers=%ls (0x%08lX)", key.c_str(),
                entry->second.c_str(), static_cast<unsigned long>(hr));
        // An override whose text does not convert is logged with its error code, and the registry
        // then decides.
        if (SUCCEEDED(hr)) {
            if (clsid) *clsid = value;
            return S_OK;
        }
    }
    return FindRegisteredPreviewHandler(path, clsid, log);
}

bool HasPreviewHandler(const wchar_t* path) {
    if (path == nullptr) return false;
    const std::wstring extension = ExtensionOf(path);
    if (extension.empty()) return false;
    const std::wstring lower = ToLowerText(extension);
    // Asked on every call and kept out of the cache, so an edited settings file takes effect
    // without any registry change.
    if (IsHandlerDenied(lower)) return false;
    // One cache serves all callers in the process; it is built on the first call that gets this
    // far.
    static HandlerKeyCache cache;
    return cache.Has(lower);
}

}  // namespace folvane
