// Helpers of the Windows tests of this area: a private TEMP folder, junction
// stand-ins and helper processes (the captured host log: host_test_support.h).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "shared/win/handles.h"
#include "tests/host/host_test_support.h"
#include "tests/win/support/test_support.h"

namespace folvane::test {

// A folder of its own under the system temporary folder, set as TEMP for the
// scope. Removed at the end without following links: under Wine through the
// Unix side, because Windows calls on a linked directory act on its target.
class PrivateTemp {
public:
    PrivateTemp();
    ~PrivateTemp();
    PrivateTemp(const PrivateTemp&) = delete;
    PrivateTemp& operator=(const PrivateTemp&) = delete;
    const std::wstring& path() const { return path_; }
    std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
    std::wstring oldTemp_;
    bool hadTemp_ = false;
};

// A directory that Windows reports with FILE_ATTRIBUTE_REPARSE_POINT and that
// leads to `target`: a real junction on Windows, a Unix symbolic link under
// Wine (which cannot make junctions). Under Wine, removing such a link with
// RemoveDirectoryW deletes an empty target, so targets must be folders made
// for the test only.
bool MakeJunctionStandIn(const std::wstring& link, const std::wstring& target);

// True when `path` exists and carries both the directory and reparse-point
// attributes.
bool LooksLikeJunction(const std::wstring& path);

// Another instance of this test program that idles until it is ended.
class IdleChild {
public:
    IdleChild();
    ~IdleChild();
    IdleChild(const IdleChild&) = delete;
    IdleChild& operator=(const IdleChild&) = delete;
    DWORD pid() const { return pid_; }
    // Ends it; the process object stays referenced, so its id is not reused.
    void End();

private:
    UniqueHandle process_;
    DWORD pid_ = 0;
};

std::wstring ProgramPath();

}  // namespace folvane::test
