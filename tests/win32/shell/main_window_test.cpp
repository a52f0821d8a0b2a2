/*
 * Exercises the main window TfrmProps through the shared window fixture: start-up logging and
 * command-line flags, how History.Dat, Queue.Dat and HotList.Dat are loaded and written back,
 * closing and minimising, the timer tick that shows the window or obeys Installer.Flg, chunk size
 * checking, preferences, control states and the hidden Ctrl+Alt toggles. Each test starts the
 * window through the fixture and reads the questions it asked from the recorded dialogs. Answers
 * are set with AnswerWith before the step that asks. Log text is read back through LogMessages,
 * which strips the prefix from each line.
 */
#include "base/file_util.h"
#include "forms/dialogs_win32.h"
#include "quillo_version.h"
#include "resource.h"
#include "base/debug_log.h"
#include "shell/globals.h"
#include "shell/main_window_win32.h"
#include "testutil.h"
#include "win32/main_window_fixture.h"
#include "win32/win32_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

class PropsTest : public wintest::MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        wintest::WriteSettings(wintest::kFilledSettings);
        // Gives the chunk globals known values, so tests that check them see only what the window
        // and the settings set. Settings loaded at Start override them, as the ChunkSize=45 test
        // shows.
        ChunkSize = 60;
        Chunks = false;
        prefBinaryFormat = 1;
    }
    TfrmProps& Start(const std::string& commandLine = "") { return MainWindowTest::Start(commandLine); }
    std::vector<std::string> LogMessages() const
    {
        StringList lines;
        lines.SetText(Log());
        std::vector<std::string> messages;
        // Keeps the text after the first ": " of each log line. A line without one gives npos, and
        // npos + 2 wraps to 1, so only its first character is dropped.
        for (const auto& line : lines.ToVector()) messages.push_back(line.substr(line.find(": ") + 2));
        return messages;
    }
};

std::string NumberedLines(int n)
{
    std::string text;
    for (int i = 0; i < n; ++i) text += "http://host/" + std::to_string(i) + " via gw on d t\r\n";
    return text;
}

}  // namespace

TEST_F(PropsTest, StartUpLogsTheCommandLineThenTheVersion)
{
    Start("x/sy/P");
    const auto messages = LogMessages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Cmd:x/sy/P");
    // rfind from position 0 can only match at the start, so comparing its result to 0 checks a
    // prefix.
    EXPECT_EQ(messages[1].rfind("Quillo, Copyright", 0), 0u) << messages[1];
    EXPECT_NE(messages[1].find("Version: " QUILLO_VERSION_TEXT), std::string::npos) << messages[1];
    EXPECT_TRUE(SilentStart) << "/s is found inside a parameter";
    EXPECT_FALSE(ShowOnFirstTick) << "/P is not /p";
    EXPECT_EQ(messages.back(), "Log trimmed");
    EXPECT_FALSE(props->Visible());
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(PropsTest, AFailedStepIsReportedOnceAndStoredListsSurvive)
{
    const std::string history = NumberedLines(3);
    testutil::WriteBytes(dir.File("History.Dat"), history);
    // Another handle on the file makes the history step fail.
    const HANDLE lock = CreateFileA(dir.File("History.Dat").c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    // The lock is held only while Start runs and is dropped before Destroy. An unchanged file
    // afterwards therefore means nothing was written, not that a write failed.
    Start();
    CloseHandle(lock);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text.rfind("Error in TfrmProps.91900 with UH ", 0), 0u) << dialogs[0].text;
    EXPECT_EQ(LogMessages().back(), dialogs[0].text) << "logged once, as shown";
    props->Destroy();
    EXPECT_EQ(testutil::ReadBytes(dir.File("History.Dat")), history)
        << "a list that was never loaded is not written back";
    // The queue list was never loaded either, so its file is not created.
    EXPECT_FALSE(FileExists(dir.File("Queue.Dat")));
}

TEST_F(PropsTest, HistoryLoadsWholeAndSavesItsFirst250)
{
    testutil::WriteBytes(dir.File("History.Dat"), NumberedLines(300));
    // Queue lines split by a lone CR, a lone LF and no final break all load as items, and each is
    // saved back with CRLF.
    testutil::WriteBytes(dir.File("Queue.Dat"), "http://q/1\rhttp://q/2\nhttp://q/3");
    // The explicit length keeps the NUL byte and the junk after it: 25 visible bytes plus the
    // literal's closing NUL make 26.
    testutil::WriteBytes(dir.File("HotList.Dat"), std::string("Pages -> http://a/\r\n\0junk", 26));
    TfrmProps& form = Start();
    EXPECT_EQ(form.lstHistory.Items().Count(), 300);
    EXPECT_EQ(form.lstQueue.Items().ToVector(),
              (std::vector<std::string>{"http://q/1", "http://q/2", "http://q/3"}));
    // Only the text before the NUL becomes an item, so the junk is never loaded.
    EXPECT_EQ(form.lstHot.Items().ToVector(), std::vector<std::string>{"Pages -> http://a/"});
    form.Destroy();
    // All 300 lines were loaded, but only the first 250 are written back.
    EXPECT_EQ(testutil::ReadBytes(dir.File("History.Dat")), NumberedLines(250));
    EXPECT_EQ(testutil::ReadBytes(dir.File("Queue.Dat")), "http://q/1\r\nhttp://q/2\r\nhttp://q/3\r\n");
    EXPECT_EQ(testutil::ReadBytes(dir.File("HotList.Dat")).size(), 26u) << "the hot list is never written";
}

TEST_F(PropsTest, EndOfSessionSavesTheLists)
{
    TfrmProps& form = Start();
    form.lstQueue.Items().Add("http://queued/");
    // A wParam of TRUE says the session really ends. This message alone saves the queue, without
    // any Destroy.
    SendMessageA(form.Handle(), WM_ENDSESSION, TRUE, 0);
    EXPECT_EQ(testutil::ReadBytes(dir.File("Queue.Dat")), "http://queued/\r\n");
}

TEST_F(PropsTest, CloseAndMinimiseOnlyHide)
{
    TfrmProps& form = Start();
    form.Show();
    ASSERT_TRUE(form.Visible());
    // Closing only hides the window: the application keeps running and Checkpoint records 91010.
    SendMessageA(form.Handle(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(form.Visible());
    EXPECT_FALSE(Application.Terminated());
    EXPECT_EQ(Checkpoint, 91010);
    EXPECT_TRUE(form.FormCloseQuery()) << "a hidden window may close";
    form.Show();
    ShowWindow(form.Handle(), SW_MINIMIZE);
    EXPECT_FALSE(form.Visible());
}

TEST_F(PropsTest, ShowOnFirstTickShowsOnce)
{
    TfrmProps& form = Start("/p");
    ASSERT_TRUE(ShowOnFirstTick);
    // The first tick shows the window and clears the flag, so a tick after hiding it again does
    // nothing.
    form.Timer1Timer();
    EXPECT_TRUE(form.Visible());
    EXPECT_FALSE(ShowOnFirstTick);
    form.Hide();
    form.Timer1Timer();
    EXPECT_FALSE(form.Visible());
}

TEST_F(PropsTest, ShowOnFirstTickWaitsWhileTheWindowIsOpen)
{
    TfrmProps& form = Start("/p");
    form.Show();
    // While the window is already visible the tick leaves the flag set. The first tick after
    // hiding both shows the window and clears the flag.
    form.Timer1Timer();
    EXPECT_TRUE(ShowOnFirstTick) << "the flag stays while the window is visible";
    form.Hide();
    form.Timer1Timer();
    EXPECT_TRUE(form.Visible());
    EXPECT_FALSE(ShowOnFirstTick);
}

TEST_F(PropsTest, TheStopSignalIsConsumed)
{
    TfrmProps& form = Start();
    testutil::WriteBytes(dir.File("Installer.Flg"), "");
    // TickCount still advances by exactly one on the tick that reads the stop signal.
    const int ticks = TickCount;
    form.Timer1Timer();
    EXPECT_FALSE(FileExists(dir.File("Installer.Flg")));
    EXPECT_TRUE(Application.Terminated());
    EXPECT_EQ(TickCount, ticks + 1);
    // Undoes the termination so that it does not end the tests that follow.
    wintest::UndoTerminate();
}

TEST_F(PropsTest, UnloadEndsTheProgram)
{
    TfrmProps& form = Start();
    form.btnUnload.Click();
    EXPECT_TRUE(Application.Terminated());
    EXPECT_EQ(Checkpoint, 99999);
    wintest::UndoTerminate();
}

TEST_F(PropsTest, AnIllegalChunkSizeAsksForRetryAndBlocksOk)
{
    TfrmProps& form = Start();
    // The answer is set before the edits because the check runs as soon as the text changes.
    AnswerWith(IDRETRY);
    // Unticking no-split turns chunks on, which is why Chunks is true at the end although SetUp
    // set it false.
    form.chkNoSplit.SetChecked(false);
    form.medChunksize.SetText("abc");
    ASSERT_FALSE(dialogs.empty());
    const DialogRequest& d = dialogs.back();
    EXPECT_EQ(d.text, "The Chunksize is not legal");
    EXPECT_EQ(d.captions, std::vector<std::string>{"&Retry"});
    EXPECT_FALSE(form.btnOk.Enabled());
    EXPECT_TRUE(form.Visible());
    EXPECT_EQ(form.PageControl1.ActivePageIndex(), TfrmProps::pgPrefs);
    // A legal size enables Ok again and reaches ChunkSize at once.
    form.medChunksize.SetText("30");
    EXPECT_TRUE(form.btnOk.Enabled());
    EXPECT_EQ(ChunkSize, 30);
    EXPECT_TRUE(Chunks);
}

TEST_F(PropsTest, StartUpFillsPreferencesWithoutDisturbingThem)
{
    // Chunks=1 shows as an unticked no-split box, and prefBinaryFormat=2 selects radio index 2.
    wintest::WriteSettings("[General]\r\nEmail=me@example.org\r\nNewsLetterRequest=1\r\nTipEnabled=0\r\n"
                           "ChunkSize=45\r\nChunks=1\r\nprefBinaryFormat=2\r\n"
                           "[Servers]\r\nSMTP=smtp.example.org\r\n");
    TfrmProps& form = Start();
    EXPECT_EQ(form.medChunksize.Text(), "45");
    EXPECT_FALSE(form.chkNoSplit.Checked());
    EXPECT_EQ(form.optBinaryFormat.ItemIndex(), 2);
    EXPECT_EQ(ChunkSize, 45);
    EXPECT_TRUE(dialogs.empty());
}

// Radio buttons show the hint of their group (a group box shows none), and
// the gateway descriptions use a smaller font than the window.
TEST_F(PropsTest, HintsSitOnControlsThatShowThemAndDescriptionsAreSmall)
{
    TfrmProps& form = Start();
    // IDC_optEnabled + 1 and + 2 are the other radio buttons of the group, found under the same
    // parent.
    for (const int item : {1, 2})
        EXPECT_EQ(form.HintOf(GetDlgItem(GetParent(form.optEnabled.Handle()), IDC_optEnabled + item)),
                  "When to make Quillo active");
    const auto height = [](HWND w) {
        LOGFONTA lf{};
        GetObjectA(reinterpret_cast<HFONT>(SendMessageA(w, WM_GETFONT, 0, 0)), sizeof lf, &lf);
        // A LOGFONT height may be negative when it gives the character height, so the magnitudes
        // are compared.
        return std::abs(lf.lfHeight);
    };
    for (const Label* info : {&form.infoHTTPServersPages, &form.infoHTTPServersBinary, &form.infoFTPservers})
        EXPECT_LT(height(info->Handle()), height(form.txtEmail.Handle()));
}

TEST_F(PropsTest, ControlStatesFollowTheFields)
{
    TfrmProps& form = Start();
    EXPECT_TRUE(form.btnGo.Default());
    form.PageControl1.SetActivePageIndex(TfrmProps::pgFriend);
    // UpdateControlStates is called by hand after the page switch, after which the default button
    // follows the Friend page.
    form.UpdateControlStates();
    EXPECT_TRUE(form.btnFSend.Default());
    EXPECT_FALSE(form.btnGo.Default());
    EXPECT_FALSE(form.btnFSend.Enabled());
    // Send is enabled only once all three fields are filled.
    form.txtFName.SetText("Ann");
    form.txtFemail.SetText("ann@example.org");
    form.txtMyName.SetText("Bob");
    EXPECT_TRUE(form.btnFSend.Enabled());
    // A search text of spaces only counts as empty.
    form.txtLookFor.SetText("   ");
    EXPECT_FALSE(form.btnSearch.Enabled());
    SendMessageA(form.chkNever.Handle(), BM_CLICK, 0, 0);  // the user ticks it
    // Ticking Never disables the on-failure option and both send buttons.
    EXPECT_FALSE(form.chkOnFailure.Enabled());
    EXPECT_FALSE(form.btnSend.Enabled());
    EXPECT_FALSE(form.btnRequest.Enabled());
}

TEST_F(PropsTest, HiddenTogglesAskAndFlip)
{
    TfrmProps& form = Start();
    const ShiftState ctrlAlt{false, true, true};
    WORD key = 0x141;  // only the low byte counts
    // Answering No keeps SuperDebug off, but the question is still asked once.
    AnswerWith(IDNO);
    form.FormKeyDown(key, ctrlAlt);
    EXPECT_FALSE(SuperDebug);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text, "Super debug status is: OFF. Change?");
    EXPECT_EQ(dialogs[0].kind, mtConfirmation);
    AnswerWith(IDYES);
    // With Yes, the first press flips the mode and the second flips it back. The last question
    // shows ON because it was asked while the mode was on.
    key = 0x31;
    form.FormKeyDown(key, ctrlAlt);
    form.FormKeyDown(key, ctrlAlt);
    EXPECT_FALSE(DontSendMode) << "Yes twice flips back";
    EXPECT_EQ(dialogs.back().text, "Don't send mode is: ON. Change?");
    key = 0x61;
    form.FormKeyDown(key, ShiftState{false, true, false});
    // Three dialogs in all: one for the No answer, two for the Yes presses and none for the press
    // without Alt.
    EXPECT_EQ(dialogs.size(), 3u) << "Ctrl alone is no toggle";
}
