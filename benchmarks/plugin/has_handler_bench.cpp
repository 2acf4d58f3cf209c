// The check the plug-in makes for every file the user moves to, as the file
// manager calls it, against the least such a check can do: one open of the
// extension's handler key.
//
//   has-handler-bench.exe [--files N] [--rounds R]
//
// Makes a folder of N files (1,000) over 20 extensions: some with a handler
// key of their own, some through a ProgID, some denied in [PreviewHandlers]
// of a Folvane.ini under a private %APPDATA%, some without any handler. Then
// runs R rounds (11) of HasPreviewHandler over every file and R rounds of the
// bare probe, alternating, and prints both medians per 1,000 files and their
// ratio. The check keeps the registry's answer per extension, the bare probe
// keeps nothing; so each round also starts once with that memory emptied (a
// change under the classes key does that, as any installation would), and
// the cold round is a figure of its own. Every round's count of accepted
// files is checked against what the registered types must give, on both
// sides: a wrong count ends the run with exit code 3, as the times would
// then compare different work. Removes its keys and files at the end.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "shared/win/config_file.h"
#include "shared/win/handler_resolution.h"
#include "shared/win/handles.h"

using namespace folvane;

namespace {

using Clock = std::chrono::steady_clock;

const std::wstring kShellex = L"\\shellex\\{8895b1c6-b41f-4c1c-a562-0d564250836f}";
const std::wstring kClass = L"{F01DCC00-0000-0000-0000-000000000001}";
const std::wstring kProgId = L"Folvane.CheckBench.Prog";
constexpr unsigned kExtensions = 20;

enum class Kind { Direct, ProgId, Denied, None };

Kind KindOf(unsigned extension) {
    if (extension < 8) return Kind::Direct;
    if (extension < 11) return Kind::ProgId;
    if (extension < 14) return Kind::Denied;
    return Kind::None;
}

std::wstring Extension(unsigned n) {
    wchar_t text[32] = {};
    std::swprintf(text, 32, L".fvchk%02u", n);
    return text;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void SetDefault(const std::wstring& key, const std::wstring& text) {
    UniqueKey k;
    if (::RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.put(), nullptr) !=
        ERROR_SUCCESS)
        return;
    ::RegSetValueExW(k.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void RegisterTypes() {
    for (unsigned i = 0; i < kExtensions; ++i) {
        const std::wstring extension = Extension(i);
        switch (KindOf(i)) {
            case Kind::Direct:
            case Kind::Denied: SetDefault(extension + kShellex, kClass); break;
            case Kind::ProgId: SetDefault(extension, kProgId); break;
            case Kind::None: SetDefault(extension, L""); break;
        }
    }
    SetDefault(kProgId + kShellex, kClass);
}

// What a round must count: the check accepts the types with a handler key
// of their own or through their ProgID and not denied; the bare probe finds
// every extension with a key of its own, denied or not.
unsigned Expected(const std::vector<std::wstring>& paths, bool bare) {
    unsigned count = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const Kind kind = KindOf(static_cast<unsigned>(i % kExtensions));
        if (bare ? (kind == Kind::Direct || kind == Kind::Denied) : (kind == Kind::Direct || kind == Kind::ProgId))
            ++count;
    }
    return count;
}

// Any write under the classes key tells the check to forget its answers.
void TouchClasses() {
    SetDefault(L".fvchkcold", std::to_wstring(::GetTickCount64()));
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L".fvchkcold");
    // The change is signalled to the watch asynchronously.
    ::Sleep(50);
}

void UnregisterTypes() {
    for (unsigned i = 0; i < kExtensions; ++i) ::RegDeleteTreeW(HKEY_CLASSES_ROOT, Extension(i).c_str());
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId.c_str());
}

bool WriteText(const std::wstring& path, const std::string& text) {
    UniqueFile file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file && ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// A settings file of the size a user's is: a few sections, some overrides,
// the denials.
std::string IniText() {
    std::string ini = "[Logging]\r\nLogPath=\r\n[Mode]\r\nWord=quick-switchable\r\nFullLoadDelayMs=1000\r\n";
    ini += "[PreviewHandlers]\r\nReportPath=\r\n";
    for (unsigned i = 0; i < 6; ++i)
        ini += ".fvother" + std::to_string(i) + "={F01DCC00-0000-0000-0000-00000000000" + std::to_string(i) +
               "} ; an override\r\n";
    for (unsigned i = 0; i < kExtensions; ++i)
        if (KindOf(i) == Kind::Denied) {
            char line[32] = {};
            std::snprintf(line, sizeof line, ".fvchk%02u=\r\n", i);
            ini += line;
        }
    return ini;
}

// The least a check can do: the extension's own handler key, opened once.
bool BareProbe(const std::wstring& path) {
    const std::size_t dot = path.find_last_of(L'.');
    if (dot == std::wstring::npos) return false;
    UniqueKey key;
    return ::RegOpenKeyExW(HKEY_CLASSES_ROOT, (path.substr(dot) + kShellex).c_str(), 0, KEY_READ, key.put()) ==
           ERROR_SUCCESS;
}

template <typename Check>
double Round(const std::vector<std::wstring>& files, Check check, unsigned* accepted) {
    const auto start = Clock::now();
    unsigned yes = 0;
    for (const std::wstring& file : files)
        if (check(file)) ++yes;
    *accepted = yes;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    unsigned fileCount = 1000;
    unsigned rounds = 11;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::wstring(argv[i]) == L"--files")
            fileCount = static_cast<unsigned>(std::wcstoul(argv[++i], nullptr, 10));
        else if (std::wstring(argv[i]) == L"--rounds")
            rounds = static_cast<unsigned>(std::wcstoul(argv[++i], nullptr, 10));
    }
    if (fileCount == 0 || rounds == 0) return 1;

    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"folvane-check-bench-" + std::to_wstring(::GetCurrentProcessId());
    const std::wstring appData = folder + L"\\appdata";
    const std::wstring files = folder + L"\\files";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    ::CreateDirectoryW(appData.c_str(), nullptr);
    ::CreateDirectoryW((appData + L"\\VORNHAL").c_str(), nullptr);
    ::CreateDirectoryW(files.c_str(), nullptr);
    if (!WriteText(appData + L"\\VORNHAL\\Folvane.ini", IniText())) return 2;
    ::SetEnvironmentVariableW(L"APPDATA", appData.c_str());

    std::vector<std::wstring> paths;
    for (unsigned i = 0; i < fileCount; ++i) {
        wchar_t name[64] = {};
        std::swprintf(name, 64, L"\\file%05u", i);
        paths.push_back(files + name + Extension(i % kExtensions));
        WriteText(paths.back(), "x");
    }
    RegisterTypes();

    std::vector<double> checked;
    std::vector<double> bare;
    std::vector<double> reread;
    std::vector<double> stamped;
    std::vector<double> cold;
    unsigned deniedStamped = 0;
    unsigned wrongCounts = 0;
    const unsigned wantChecked = Expected(paths, false);
    const unsigned wantBare = Expected(paths, true);
    const auto countIs = [&wrongCounts](const char* what, unsigned got, unsigned want) {
        if (got == want) return;
        ++wrongCounts;
        std::printf("  WRONG COUNT: %s accepted %u files, expected %u\n", what, got, want);
    };
    // What each check costs now for the settings: found, and its stamp
    // compared with that of the parsed denials.
    const auto stampOnly = [](const std::wstring& p) { return IsHandlerDenied(p.substr(p.find_last_of(L'.'))); };
    unsigned acceptedChecked = 0;
    unsigned acceptedBare = 0;
    unsigned deniedReread = 0;
    // What each check cost before the parsed denials were kept: the settings
    // file found and its section read and parsed again.
    const auto rereadOnly = [](const std::wstring& p) {
        const std::size_t dot = p.find_last_of(L'.');
        return ReadHandlerDenials().count(p.substr(dot)) != 0;
    };
    // One round each unmeasured, then alternating so drift hits both alike.
    Round(
        paths, [](const std::wstring& p) { return HasPreviewHandler(p.c_str()); }, &acceptedChecked);
    Round(paths, BareProbe, &acceptedBare);
    const auto check = [](const std::wstring& p) { return HasPreviewHandler(p.c_str()); };
    for (unsigned r = 0; r < rounds; ++r) {
        TouchClasses();
        cold.push_back(Round(paths, check, &acceptedChecked));
        countIs("the check, cold", acceptedChecked, wantChecked);
        checked.push_back(Round(paths, check, &acceptedChecked));
        countIs("the check", acceptedChecked, wantChecked);
        bare.push_back(Round(paths, BareProbe, &acceptedBare));
        countIs("the bare probe", acceptedBare, wantBare);
        reread.push_back(Round(paths, rereadOnly, &deniedReread));
        stamped.push_back(Round(paths, stampOnly, &deniedStamped));
    }
    UnregisterTypes();
    for (const std::wstring& path : paths) ::DeleteFileW(path.c_str());
    ::DeleteFileW((appData + L"\\VORNHAL\\Folvane.ini").c_str());
    ::RemoveDirectoryW((appData + L"\\VORNHAL").c_str());
    ::RemoveDirectoryW(appData.c_str());
    ::RemoveDirectoryW(files.c_str());
    ::RemoveDirectoryW(folder.c_str());

    const double perThousand = 1000.0 / fileCount;
    const double c = Median(checked) * perThousand;
    const double b = Median(bare) * perThousand;
    const double k = Median(cold) * perThousand;
    std::printf("HasPreviewHandler over %u files of %u extensions (medians of %u rounds, per 1,000 files)\n", fileCount,
                kExtensions, rounds);
    std::printf("  HasPreviewHandler:      %.2f ms (%u accepted)\n", c, acceptedChecked);
    std::printf("  bare handler-key probe: %.2f ms (%u found)\n", b, acceptedBare);
    if (b > 0) std::printf("  ratio:                  %.3f (target <= 1.3), difference %+.2f ms\n", c / b, c - b);
    std::printf("  HasPreviewHandler, first round after a registry change (cold): %.2f ms\n", k);
    if (b > 0) std::printf("  cold ratio:             %.3f (target <= 1.3), difference %+.2f ms\n", k / b, k - b);
    std::printf("  of the check, the settings file found and its stamp compared: %.2f ms\n",
                Median(stamped) * perThousand);
    std::printf("  for comparison, the settings re-read alone that every check made before: %.2f ms\n",
                Median(reread) * perThousand);
    if (wrongCounts != 0) {
        std::printf("per-file check: %u rounds counted wrong; no figures\n", wrongCounts);
        return 3;
    }
    std::printf("figure\tper-file check, 1,000 files (ms)\t%.2f\t%.2f\t1.3\n", c, b);
    std::printf("figure\tper-file check, 1,000 files, cold after a registry change (ms)\t%.2f\t%.2f\t1.3\n", k, b);
    return 0;
}
