// The test program doubles as the helper process of the junction sweep tests.
#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc > 1 && std::wcscmp(argv[1], L"--idle") == 0) {
        // Ended by the test that started it; gives up on its own eventually.
        ::Sleep(120000);
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
