// The test program doubles as the helper process of some tests: an idle
// process for the junction sweep, and a panel shown at the system dpi.
#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <string>

#include "tests/files/dpi_probe.h"

int wmain(int argc, wchar_t** argv) {
    if (argc > 1 && std::wcscmp(argv[1], L"--idle") == 0) {
        // Ended by the test that started it; gives up on its own eventually.
        ::Sleep(120000);
        return 0;
    }
    if (argc > 3 && std::wcscmp(argv[1], L"--dpi-probe") == 0) return folvane::test::RunDpiProbe(argv[2], argv[3]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
