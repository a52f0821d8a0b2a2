/*
 * Checks that message boxes, message dialogs and error reports all reach the dialog responder hook
 * as DialogRequest records. Responder installs a hook that records each request and returns a
 * fixed answer, and its destructor removes the hook, so it lasts only for the responder's scope.
 * The checks cover caption, kind, buttons, button captions and help context.
 */
#include "forms/dialogs_win32.h"
#include "base/debug_log.h"
#include "shell/report_ui_win32.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records every dialog and answers with a fixed result.
class Responder {
public:
    explicit Responder(int answer = IDOK)
    {
        // The lambda captures this, so the destructor must clear the hook before the recorded
        // requests are destroyed.
        SetDialogResponder([this, answer](const DialogRequest& r) {
            seen.push_back(r);
            return answer;
        });
    }
    ~Responder() { SetDialogResponder(nullptr); }
    std::vector<DialogRequest> seen;
};

}  // namespace

TEST(Dialogs, MessageBoxReachesTheResponderWithTheTitle)
{
    Responder responder(IDYES);
    EXPECT_EQ(ShowMessageBox("Proceed?", mbkQuestion, MB_YESNO), IDYES);
    ASSERT_EQ(responder.seen.size(), 1u);
    const DialogRequest& r = responder.seen[0];
    EXPECT_EQ(r.source, DialogRequest::Source::MessageBox);
    EXPECT_EQ(r.caption, "Quillo");
    EXPECT_EQ(r.text, "Proceed?");
    // The kind recorded for mbkQuestion is expected to be 3.
    EXPECT_EQ(r.kind, 3);
    EXPECT_EQ(r.buttons, static_cast<unsigned>(MB_YESNO));
    EXPECT_EQ(r.captions, (std::vector<std::string>{"&Yes", "&No"}));
}

TEST(Dialogs, MessageDlgCarriesTypeButtonsAndHelpContext)
{
    Responder responder(IDRETRY);
    EXPECT_EQ(MessageDlg("The Chunksize is not legal", mtError, mbRetry, 7550), mrRetry);
    // The responder ignores the buttons and always answers IDRETRY, so even a Yes/No/Help dialog
    // returns mrRetry.
    EXPECT_EQ(TopmostMessageDlg("Really?", mtConfirmation, mbYes | mbNo | mbHelp, nullptr, 12),
              mrRetry);
    ASSERT_EQ(responder.seen.size(), 2u);
    EXPECT_EQ(responder.seen[0].source, DialogRequest::Source::MessageDlg);
    EXPECT_EQ(responder.seen[0].caption, "Quillo");
    EXPECT_EQ(responder.seen[0].kind, mtError);
    EXPECT_EQ(responder.seen[0].captions, std::vector<std::string>{"&Retry"});
    EXPECT_EQ(responder.seen[0].helpContext, 7550);
    EXPECT_EQ(responder.seen[1].captions, (std::vector<std::string>{"&Yes", "&No", "&Help"}));
    EXPECT_EQ(responder.seen[1].helpContext, 12);
}

TEST(Dialogs, ErrorReportsGoThroughTheFacade)
{
    testutil::TempDir dir;
    // Reports also write to the log, so the program folder must be a writable temporary one.
    ProgramDir = dir.Path();
    Checkpoint = 1104;
    // After this, ReportError shows a kind-0 box with MB_OK, and ReportErrorDlg shows a warning
    // MessageDlg with OK, Help and the given help context.
    InstallReportUi();
    Responder responder;
    ReportError("Place", "detail");
    ReportErrorDlg("Request Failed", "Connected", 9002);
    ASSERT_EQ(responder.seen.size(), 2u);
    EXPECT_EQ(responder.seen[0].text, "Error in Place.1104 with detail");
    EXPECT_EQ(responder.seen[0].kind, 0);
    EXPECT_EQ(responder.seen[0].buttons, static_cast<unsigned>(MB_OK));
    EXPECT_EQ(responder.seen[1].kind, mtWarning);
    EXPECT_EQ(responder.seen[1].buttons, static_cast<unsigned>(mbOK | mbHelp));
    EXPECT_EQ(responder.seen[1].helpContext, 9002);
    // Clears the report hooks so that later tests do not route reports through this setup.
    SetReportUi({});
}
