/*
 * Checks that RestartProgram starts a new copy with the same parameters. It does so by running
 * this test program again as a child, which restarts a copy of Quillo.Exe placed in a temporary
 * folder. The environment variable names that folder and also marks a process as the child. The
 * parent waits for the child to end, looks for the new copy's entries in DebugLog.Txt, and finally
 * stops the new copy with Installer.Flg.
 */
#include "base/file_util.h"
#include "forms/dialogs_win32.h"
#include "base/debug_log.h"
#include "shell/main_window_win32.h"
#include "testutil.h"
#include "win32/win32_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

const char kRestartDir[] = "QUILLO_RESTART_DIR";

std::string Read(const std::string& name)
{
    return testutil::ReadBytes(name);
}

bool WaitFor(const std::function<bool()>& done, DWORD ms)
{
    // Unsigned subtraction keeps the elapsed time right across a GetTickCount wrap. done is tried
    // every 100 ms and once more after the time is up.
    for (const DWORD start = GetTickCount(); GetTickCount() - start < ms; Sleep(100))
        if (done()) return true;
    return done();
}

}  // namespace

// Runs only as the child of the test below: restarts from its folder.
TEST(RestartChild, Run)
{
    const char* dir = std::getenv(kRestartDir);
    if (!dir) GTEST_SKIP() << "started by Restart.StartsANewCopyWithTheSameParameters";
    ProgramDir = dir;
    SetDialogResponder([](const DialogRequest&) { return IDOK; });
    TfrmProps props;
    props.Create();
    props.RestartProgram();
}

TEST(Restart, StartsANewCopyWithTheSameParameters)
{
    testutil::TempDir dir;
    ASSERT_TRUE(CopyFileA(wintest::QuilloExe().c_str(), dir.File("Quillo.Exe").c_str(), FALSE));

    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string command = "\"" + std::string(self) + "\" --gtest_filter=RestartChild.Run /s";
    SetEnvironmentVariableA(kRestartDir, dir.Path().c_str());
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, nullptr, &si, &pi);
    // The child has already inherited the variable, so it is cleared at once and later tests do
    // not run as the child.
    SetEnvironmentVariableA(kRestartDir, nullptr);
    ASSERT_TRUE(started);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0) << "the old copy ends";
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    const std::string flag = Read(dir.File("AllowDuplicateInstance.Flg"));
    EXPECT_TRUE(flag == "\r" || !FileExists(dir.File("AllowDuplicateInstance.Flg"))) << flag;
    // The new copy logs its parameters joined, without the space the child had between them.
    const std::string cmd = "Cmd:--gtest_filter=RestartChild.Run/s";
    EXPECT_TRUE(WaitFor([&] { return Read(dir.File("DebugLog.Txt")).find("Started Quillo") != std::string::npos; }, 30000))
        << "the new copy logs its own start";
    EXPECT_TRUE(WaitFor([&] {
        const std::string log = Read(dir.File("DebugLog.Txt"));
        // Searching from the start entry matches only a line the new copy logged. With no start
        // entry, both finds give npos.
        return log.find(cmd, log.find("Started Quillo")) != std::string::npos;
    }, 30000)) << Read(dir.File("DebugLog.Txt"));

    testutil::WriteBytes(dir.File("Installer.Flg"), "");
    EXPECT_TRUE(WaitFor([&] { return !FileExists(dir.File("Installer.Flg")); }, 20000));
    Sleep(1000);  // let the new copy finish writing and release the folder
}
