// The Windows mechanisms that confine the worker, each against the real system (under Wine in
// the Windows build). This program is also the child that the launch tests start.
#include <gtest/gtest.h>

#include "WindowsTests.h"

int main(int argc, char** argv) {
    const int child = windows_tests::RunChild(argc, argv);
    if (child != windows_tests::kNotAChild) {
        return child;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
