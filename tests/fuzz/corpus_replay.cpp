// Replays one fuzz target's seed corpus through its entry point, in the
// Windows build: there wchar_t has two bytes, so the branches of the parsers
// that ship are the ones that run, which the Linux fuzz build never reaches.
// A broken rule aborts the program; the last input named on the output is
// the one that broke it. The corpus lies in corpus\<target> beside the
// program (the build copies it there).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "shared/win/handles.h"

using folvane::UniqueFile;
using folvane::UniqueFind;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::wstring ProgramFolder() {
    std::vector<wchar_t> path(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::wstring folder(path.data(), length);
    const std::size_t slash = folder.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : folder.substr(0, slash);
}

bool ReadWholeFile(const std::wstring& path, std::vector<std::uint8_t>* bytes) {
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file || !::GetFileSizeEx(file.get(), &size) || size.QuadPart > 64 * 1024 * 1024) return false;
    bytes->assign(static_cast<std::size_t>(size.QuadPart), 0);
    std::size_t total = 0;
    while (total < bytes->size()) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), bytes->data() + total, static_cast<DWORD>(bytes->size() - total), &got, nullptr) ||
            got == 0)
            return false;
        total += got;
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: <replay program> <target name>\n");
        return 2;
    }
    const std::wstring folder = ProgramFolder() + L"\\corpus\\" + argv[1];
    WIN32_FIND_DATAW entry{};
    UniqueFind find(::FindFirstFileW((folder + L"\\*").c_str(), &entry));
    if (!find) {
        std::fprintf(stderr, "no corpus at %ls (error %lu)\n", folder.c_str(), ::GetLastError());
        return 1;
    }
    // The empty input first: every target must take it.
    LLVMFuzzerTestOneInput(nullptr, 0);
    int replayed = 0;
    int unreadable = 0;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        std::vector<std::uint8_t> bytes;
        if (!ReadWholeFile(folder + L"\\" + entry.cFileName, &bytes)) {
            std::printf("unreadable: %ls\n", entry.cFileName);
            ++unreadable;
            continue;
        }
        std::printf("input %ls (%zu bytes)\n", entry.cFileName, bytes.size());
        std::fflush(stdout);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        ++replayed;
    } while (::FindNextFileW(find.get(), &entry));
    std::printf("%d passed, %d failed\n", replayed, unreadable);
    return replayed > 0 && unreadable == 0 ? 0 : 1;
}
