// The preview rig's journal as the quick benchmarks read it: each handler
// stamps its calls with the precise system time, so both sides of a
// comparison stop their clock at the same point, the stamp of DoPreview's end
// written by the handler itself.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "shared/win/handles.h"

namespace folvane::bench {

inline unsigned long long NowTicks() {
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    return (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

inline double TicksToMs(unsigned long long ticks) { return static_cast<double>(ticks) / 10000.0; }

// One journal line: "<ticks> pid=<pid> obj=<id> <class> <text>".
struct Entry {
    unsigned long long ticks = 0;
    unsigned long pid = 0;  // the handler's process
    unsigned long object = 0;
    std::string text;
};

// One line without its end; false for a line of another shape.
inline bool ParseEntry(const std::string& line, Entry* e) {
    char* rest = nullptr;
    e->ticks = std::strtoull(line.c_str(), &rest, 10);
    const std::size_t pid = line.find(" pid=");
    if (pid != std::string::npos) e->pid = std::strtoul(line.c_str() + pid + 5, nullptr, 10);
    const std::size_t obj = line.find(" obj=");
    if (obj == std::string::npos) return false;
    e->object = std::strtoul(line.c_str() + obj + 5, nullptr, 10);
    const std::size_t cls = line.find(' ', obj + 5);
    const std::size_t text = cls == std::string::npos ? std::string::npos : line.find(' ', cls + 1);
    if (text == std::string::npos) return false;
    e->text = line.substr(text + 1);
    return true;
}

inline std::vector<Entry> ReadJournal(const std::wstring& path) {
    std::vector<Entry> entries;
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return entries;
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) break;  // a line still being written
        const std::string line = bytes.substr(start, end - start);
        start = end + 1;
        Entry e;
        if (ParseEntry(line, &e)) entries.push_back(std::move(e));
    }
    return entries;
}

inline std::string ToUtf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// The time stamp of the successful DoPreview of the handler that was
// initialised with `path` after `since`, or 0 while there is none.
inline unsigned long long PreviewDone(const std::wstring& journal, const std::wstring& path, unsigned long long since) {
    const std::string wanted = "path='" + ToUtf8(path) + "'";
    unsigned long object = 0;
    for (const Entry& e : ReadJournal(journal)) {
        if (e.ticks < since) continue;
        if (e.text.rfind("Initialize(", 0) == 0 && e.text.find(wanted) != std::string::npos) object = e.object;
        if (object && e.object == object && e.text == "DoPreview -> 0x00000000") return e.ticks;
    }
    return 0;
}

}  // namespace folvane::bench
