// The main of every test program that drives the Office stand-ins: they are
// registered in the prefix for the run and removed again at its end.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>

#include "tests/full/support/full_rig.h"

using namespace folvane::test;

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // As the host (its manifest), so that windows report the monitor's dpi.
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    if (!RegisterOfficeStandins()) {
        std::fprintf(stderr, "could not register the Office stand-ins\n");
        return 2;
    }
    const int result = RUN_ALL_TESTS();
    UnregisterOfficeStandins();
    ::CoUninitialize();
    return result;
}
