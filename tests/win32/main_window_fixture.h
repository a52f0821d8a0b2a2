// A main window in a program folder of its own, with the settings file the
// test writes and every dialog recorded and answered by `answer`.
#pragma once

#include "shell/main_window_win32.h"
#include "win32/shell_test_fixture.h"
#include "win32/win32_test_util.h"

#include <memory>

namespace wintest {

// Settings with both required fields filled and no questions at start.
inline const char kFilledSettings[] = "[General]\r\nEmail=me@example.org\r\nNewsLetterRequest=1\r\n"
                                      "TipEnabled=0\r\n[Servers]\r\nSMTP=smtp.example.org\r\n";

class MainWindowTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        CopyDataFiles(ProgramDir, {"uservers.da3"});
        WriteSettings("");
        // The real notification area is tested on its own (TaskIcon tests);
        // here every window's icon is accepted without it.
        TTaskIcon::DefaultShellNotify() = [](DWORD, NOTIFYICONDATAA*) { return TRUE; };
    }
    void TearDown() override
    {
        if (props) props->Destroy();
        props.reset();
        ShellTest::TearDown();
        WriteSettings("");
        TTaskIcon::DefaultShellNotify() = Shell_NotifyIconA;
    }
    TfrmProps& Start(const std::string& commandLine = "/s")
    {
        props = std::make_unique<TfrmProps>();
        props->CommandLine = commandLine;
        props->Create();
        return *props;
    }
    std::string Settings() const { return testutil::ReadBytes(SettingsPath()); }

    std::unique_ptr<TfrmProps> props;
};

}  // namespace wintest
