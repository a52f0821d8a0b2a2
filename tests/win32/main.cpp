// The Windows tests run with a real application object and common controls.
#include "forms/application_win32.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <windows.h>

int main(int argc, char** argv)
{
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES | ICC_TAB_CLASSES};
    InitCommonControlsEx(&icc);
    Application.Initialize(GetModuleHandleA(nullptr));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
