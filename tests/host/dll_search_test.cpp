// The host's DLL search, shown in a process restricted the way the host
// restricts itself: a DLL planted in the current directory is not loaded.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "tests/win/support/test_support.h"

using namespace folvane::test;

TEST(HostDllSearch, ADllPlantedInTheCurrentDirectoryIsNotLoaded) {
    const std::wstring bin = ProgramDirectory();
    TempDir browsed;
    // Two copies: the first shows the plant would load without the restriction.
    for (const wchar_t* name : {L"folvane_planted_a.dll", L"folvane_planted_b.dll"})
        ASSERT_TRUE(::CopyFileW((bin + L"\\folvane_planted.dll").c_str(), (browsed / name).c_str(), FALSE))
            << ::GetLastError();
    const int result = RunProcess(L"\"" + bin + L"\\folvane_dll_search_probe.exe\" \"" + browsed.path() + L"\"", 60000);
    EXPECT_EQ(result & 1, 0) << "the plant did not load even without the restriction";
    EXPECT_EQ(result & 2, 0) << "the planted DLL was loaded from the current directory";
    EXPECT_EQ(result & 4, 0) << "a system DLL no longer loads";
    EXPECT_EQ(result, 0);
}
