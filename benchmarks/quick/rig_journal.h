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

// The journal read as it grows: each Update reads only what was appended
// since the last one. A client that waits for a stamp polls this, so that
// its own reading stays small beside what it measures (reading the whole
// journal at every poll kept the file manager's thread, which the host and
// the handler's windows send messages to, busy for milliseconds at a time).
class JournalTail {
public:
    explicit JournalTail(std::wstring path) : path_(std::move(path)) {}

    // The entries read so far, after reading what was appended.
    const std::vector<Entry>& Update() {
        UniqueFile file(::CreateFileW(path_.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return entries_;
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(offset_);
        if (!::SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN)) return entries_;
        char buffer[65536];
        DWORD read = 0;
        while (::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
            offset_ += read;
            pending_.append(buffer, read);
        }
        std::size_t start = 0;
        for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
            Entry e;
            if (ParseEntry(pending_.substr(start, end - start), &e)) entries_.push_back(std::move(e));
        }
        pending_.erase(0, start);  // a line still being written stays for the next read
        return entries_;
    }

private:
    std::wstring path_;
    unsigned long long offset_ = 0;
    std::string pending_;
    std::vector<Entry> entries_;
};

inline std::vector<Entry> ReadJournal(const std::wstring& path) { return JournalTail(path).Update(); }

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
inline unsigned long long PreviewDoneIn(const std::vector<Entry>& entries, const std::wstring& path,
                                        unsigned long long since) {
    const std::string wanted = "path='" + ToUtf8(path) + "'";
    unsigned long object = 0;
    for (const Entry& e : entries) {
        if (e.ticks < since) continue;
        if (e.text.rfind("Initialize(", 0) == 0 && e.text.find(wanted) != std::string::npos) object = e.object;
        if (object && e.object == object && e.text == "DoPreview -> 0x00000000") return e.ticks;
    }
    return 0;
}

// The same, read from the journal file at `journal`.
inline unsigned long long PreviewDone(const std::wstring& journal, const std::wstring& path, unsigned long long since) {
    return PreviewDoneIn(ReadJournal(journal), path, since);
}

}  // namespace folvane::bench
