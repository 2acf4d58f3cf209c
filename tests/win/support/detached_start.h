// Starting a program the way the system's COM launcher would: a process of
// its own, outside any job of the starter's when the job lets it go (header
// only, for the fixtures).
#pragma once

#include <windows.h>

#include <string>

namespace folvane::test {

// The new process's id, 0 when it did not start. No handle is kept.
inline unsigned long StartDetached(std::wstring commandLine) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_BREAKAWAY_FROM_JOB, nullptr,
                          nullptr, &si, &pi) &&
        !::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 0;
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return pi.dwProcessId;
}

}  // namespace folvane::test
