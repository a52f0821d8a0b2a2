// A main window in a program folder of its own, with the settings file the
// test writes and every dialog recorded and answered by `answer`.
#pragma once

#include "forms/dialogs.h"
#include "shell/deblog.h"
#include "shell/props.h"
#include "testutil.h"
#include "wintestutil.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace wintest {

// Settings with both required fields filled and no questions at start.
inline const char kFilledSettings[] = "[General]\r\nEmail=me@example.org\r\nNewsLetterRequest=1\r\n"
                                      "TipEnabled=0\r\n[Servers]\r\nSMTP=smtp.example.org\r\n";

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProgramDir = dir.Path();
        Checkpoint = 0;
        CopyDataFiles(ProgramDir, {"uservers.da3"});
        WriteSettings("");
        SetReportUi({[](const std::string& t) { ShowMessageBox(t, 0, MB_OK); }, nullptr});
        SetDialogResponder([this](const DialogRequest& r) {
            dialogs.push_back(r);
            return answer(r);
        });
        // The real notification area is tested on its own (TaskIcon tests);
        // here every window's icon is accepted without it.
        TTaskIcon::DefaultShellNotify() = [](DWORD, NOTIFYICONDATAA*) { return TRUE; };
    }
    void TearDown() override
    {
        if (props) props->Destroy();
        props.reset();
        SetDialogResponder(nullptr);
        SetReportUi({});
        Application.OnException = nullptr;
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
    void AnswerWith(int id)
    {
        answer = [id](const DialogRequest&) { return id; };
    }
    std::string Settings() const { return testutil::ReadBytes(SettingsPath()); }

    testutil::TempDir dir;
    std::unique_ptr<TfrmProps> props;
    std::vector<DialogRequest> dialogs;
    std::function<int(const DialogRequest&)> answer = [](const DialogRequest&) { return IDOK; };
};

}  // namespace wintest
