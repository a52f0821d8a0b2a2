// The base of the Windows tests that run program code: a program folder of
// their own, globals reset, error reports shown as message boxes, and every
// dialog recorded and answered by `answer`.
#pragma once

#include "forms/application_win32.h"
#include "forms/dialogs_win32.h"
#include "base/debug_log.h"
#include "shell/globals.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace wintest {

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProgramDir = dir.Path();
        Checkpoint = 0;
        SetReportUi({[](const std::string& t) { ShowMessageBox(t, mbkExclamation, MB_OK); }, nullptr});
        SetDialogResponder([this](const DialogRequest& r) {
            dialogs.push_back(r);
            return answer(r);
        });
    }
    void TearDown() override
    {
        SetDialogResponder(nullptr);
        SetReportUi({});
        Application.OnException = nullptr;
    }
    void AnswerWith(int id)
    {
        answer = [id](const DialogRequest&) { return id; };
    }
    // The texts of the dialogs shown so far.
    std::vector<std::string> DialogTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& d : dialogs) texts.push_back(d.text);
        return texts;
    }
    std::string Log() const { return testutil::ReadBytes(dir.File("DebugLog.Txt")); }

    testutil::TempDir dir;
    std::vector<DialogRequest> dialogs;
    std::function<int(const DialogRequest&)> answer = [](const DialogRequest&) { return IDOK; };
};

}  // namespace wintest
