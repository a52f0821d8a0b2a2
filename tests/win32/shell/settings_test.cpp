/*
 * Tests the settings window end to end: each test writes a settings file, and sometimes a gateway
 * list or a suggestions file, into the fixture's directory, starts the main window with Start(),
 * then checks the controls, the globals, the dialogs raised and the bytes written back. Dialogs
 * are caught by the fixture rather than shown, so a test reads their text, kind and help context
 * from `dialogs` and picks the reply through AnswerWith or `answer`. Tests that start the window
 * more than once call Destroy and then reset `props` between starts. The last two tests call the
 * settings validators directly, with no window.
 */
#include "base/file_util.h"
#include "forms/application_win32.h"
#include "forms/dialogs_win32.h"
#include "base/debug_log.h"
#include "shell/globals.h"
#include "shell/main_window_win32.h"
#include "shell/tips_window_win32.h"
#include "resource.h"
#include "testutil.h"
#include "win32/main_window_fixture.h"
#include "win32/win32_test_util.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

namespace {

// The sample gateway directory and a settings file as each test writes it;
// dialogs are answered No unless a test says otherwise.
class SettingsTest : public wintest::MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // Copied before every test; DescriptionsAndDerivedSettings expects the DistInfo global to
        // hold this sample file's text once the window has started.
        wintest::CopyDataFiles(ProgramDir, {"DistInfo.Dat"});
        AnswerWith(IDNO);
    }
    // Replaces the gateway list in the test directory.
    // AMissingServerFileIsReportedAndNothingElseLoads deletes this same file, so it already exists
    // before any test writes it.
    void ServerFile(const std::string& text) { testutil::WriteBytes(dir.File("uservers.da3"), text); }
    // Writes the suggestions file. A start marks it with Used=1, so a test that starts more than
    // once must write it again first.
    void Suggestions(const std::string& text) { testutil::WriteBytes(dir.File("Suggest.Ini"), text); }
};

// The smallest complete settings: an address, the newsletter question already answered and an SMTP
// server. CancelRestoresTheStoredValuesAndEveryChangeIsLogged checks that starting with it raises
// no dialog.
const char kFilled[] = "[General]\r\nEmail=me@example.org\r\nNewsLetterRequest=1\r\n"
                       "[Servers]\r\nSMTP=smtp.example.org\r\n";

}  // namespace

// With no settings file, every option takes its default. Start reports only the empty address,
// asks the newsletter question and leaves the window open on the Details page. It also writes the
// newsletter answer and LocalRoot.
TEST_F(SettingsTest, FirstStartGivesTheDefaultsAndAsksForTheAddress)
{
    TfrmProps& form = Start();
    EXPECT_EQ(form.optConfirm.ItemIndex(), 3);
    EXPECT_EQ(form.optBinaryFormat.ItemIndex(), 1);
    EXPECT_EQ(form.medChunksize.Text(), "60");
    EXPECT_TRUE(form.chkNoSplit.Checked());
    EXPECT_EQ(form.optEnabled.ItemIndex(), 0);
    EXPECT_TRUE(form.chkCheckHistory.Checked());
    EXPECT_TRUE(form.chkOnFailure.Checked());
    EXPECT_FALSE(form.chkNever.Checked());
    EXPECT_TRUE(form.chkShowTips.Checked());
    EXPECT_FALSE(SettingsValid);
    ASSERT_GE(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[0].text, "The required field, A&ddress is empty");
    EXPECT_EQ(dialogs[0].kind, mtError);
    EXPECT_EQ(dialogs[0].helpContext, 2000);
    // rfind with a start position of 0 can only match at the start, so this is a prefix test on
    // the question's text.
    EXPECT_EQ(dialogs[1].text.rfind("We send out a short newsletter", 0), 0u) << "the newsletter question";
    EXPECT_EQ(dialogs.size(), 2u) << "one required-field message only";
    EXPECT_TRUE(form.Visible());
    EXPECT_EQ(form.PageControl1.ActivePageIndex(), TfrmProps::pgDetails);
    EXPECT_NE(Settings().find("NewsLetterRequest=1"), std::string::npos);
    EXPECT_NE(Settings().find("LocalRoot=" + ProgramDir), std::string::npos);
}

// An address made only of spaces fails the required-field check. OK then stops at the first empty
// field, here SMTP, and writes nothing until every required field is filled.
TEST_F(SettingsTest, BlankAddressCountsAsEmptyAndOkSavesNothing)
{
    wintest::WriteSettings("[General]\r\nEmail=   \r\nNewsLetterRequest=1\r\n");
    TfrmProps& form = Start();
    ASSERT_EQ(DialogTexts(), std::vector<std::string>{"The required field, A&ddress is empty"});
    form.txtEmail.SetText("me@example.org");
    const std::string before = Settings();
    form.btnOk.Click();
    EXPECT_EQ(dialogs.back().text, "The required field, &SMTP server address is empty");
    EXPECT_EQ(dialogs.back().helpContext, 2001);
    // The file is byte-for-byte unchanged: a refused OK must not save the fields that were valid.
    EXPECT_EQ(Settings(), before);
    EXPECT_TRUE(form.Visible());
    form.txtSMTP.SetText("smtp.example.org");
    form.btnOk.Click();
    EXPECT_FALSE(form.Visible());
    EXPECT_EQ(Checkpoint, 2345);
    EXPECT_NE(Settings().find("SMTP=smtp.example.org"), std::string::npos);
    EXPECT_NE(Settings().find("Email=me@example.org"), std::string::npos);
}

// Cancel reloads the stored values into the controls. The debug log holds both the loaded values
// and the value typed before Cancel.
TEST_F(SettingsTest, CancelRestoresTheStoredValuesAndEveryChangeIsLogged)
{
    wintest::WriteSettings(kFilled);
    TfrmProps& form = Start();
    EXPECT_TRUE(dialogs.empty());
    form.Show();
    form.txtEmail.SetText("other@example.org");
    form.btnCancel.Click();
    EXPECT_EQ(form.txtEmail.Text(), "me@example.org");
    EXPECT_FALSE(form.Visible());
    const std::string log = testutil::ReadBytes(dir.File("DebugLog.Txt"));
    EXPECT_NE(log.find("Email: me@example.org"), std::string::npos);
    EXPECT_NE(log.find("SMTP: smtp.example.org"), std::string::npos);
    EXPECT_NE(log.find("Email: other@example.org"), std::string::npos);
}

// Values that cannot be used fall back. The hexadecimal 0x3C is read as 60, Enabled=5 is out of
// range and selects the first choice, and prefBinaryFormat=-1 gives 1. A non-numeric ChunkSize
// gives the default of 60.
TEST_F(SettingsTest, ValueRules)
{
    wintest::WriteSettings("[General]\r\nEmail=me@example.org\r\nNewsLetterRequest=1\r\n"
                           "ChunkSize=0x3C\r\nEnabled=5\r\nprefBinaryFormat=-1\r\n"
                           "[Servers]\r\nSMTP=smtp.example.org\r\n");
    Start();
    EXPECT_EQ(ChunkSize, 60);
    EXPECT_EQ(props->optEnabled.ItemIndex(), 0);
    EXPECT_EQ(prefBinaryFormat, 1);
    // The first window is destroyed before the second Start so that it loads the rewritten file.
    props->Destroy();
    wintest::WriteSettings("[General]\r\nEmail=me@example.org\r\nNewsLetterRequest=1\r\n"
                           "ChunkSize=abc\r\nEnabled=1\r\n[Servers]\r\nSMTP=smtp.example.org\r\n");
    Start();
    EXPECT_EQ(ChunkSize, 60);
    EXPECT_EQ(props->optEnabled.ItemIndex(), 1);
}

TEST_F(SettingsTest, ARefusedWriteIsReportedWithItsCheckpoint)
{
    wintest::WriteSettings(kFilled);
    TfrmProps& form = Start();
    // Without this handler the write failure would not reach the fixture's dialog list. The
    // expected text shows the form "Error in <sender>.<checkpoint> with UH <message>".
    Application.OnException = AppException;
    // A folder where the file should be: every write is refused (file
    // permissions would not stop a test that runs as root).
    wintest::WriteSettings("");
    // The test depends on the directory standing where the file belongs, so it stops here if the
    // directory cannot be made.
    ASSERT_TRUE(CreateDirectoryA(wintest::SettingsPath().c_str(), nullptr));
    form.btnOk.Click();
    // Removed before any assertion, so a failing check below cannot leave the directory behind for
    // the next test.
    RemoveDirectoryA(wintest::SettingsPath().c_str());
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs.back().text, "Error in TButton.1102 with UH Unable to write to QUILLO.INI");
}

// Each list takes the gateways whose Type matches. 320 and 0x140 are the same number, and those
// entries appear in all three lists. Sections with a space before or after the brackets, or a
// stray bracket in the name, are left out, as is a non-numeric Type. The duplicate p@x is listed
// twice, because nothing removes repeats.
TEST_F(SettingsTest, ServerListsFollowTheTypes)
{
    wintest::WriteSettings(kFilled);
    ServerFile("[all@x]\r\nType=320\r\n[hex@x]\r\nType=0x140\r\n[p@x]\r\nType=0\r\n"
               "[b@x] \r\nType=1\r\n [c@x]\r\nType=1\r\n[d]x]\r\nType=1\r\n[none@x]\r\nType=pages\r\n"
               "[f@x]\r\nType=2\r\n[p@x]\r\nType=0\r\n[bin@x]\r\nType=4\r\n");
    TfrmProps& form = Start();
    using V = std::vector<std::string>;
    EXPECT_EQ(form.cboHTTPServersBinary.Items().ToVector(), (V{"all@x", "hex@x", "bin@x"}));
    EXPECT_EQ(form.cboHTTPServersPages.Items().ToVector(), (V{"all@x", "hex@x", "p@x", "p@x"}));
    EXPECT_EQ(form.cboFTPservers.Items().ToVector(), (V{"all@x", "hex@x", "f@x"}));
    // With no HTTPPages saved in kFilled, the first entry is selected.
    EXPECT_EQ(form.cboHTTPServersPages.ItemIndex(), 0);
}

// The saved gateway names are looked up in the gateway list, and their descriptions and their verb
// and template values are carried into Derived. The binary template follows the format choice only
// once UpdateControlStates runs.
TEST_F(SettingsTest, DescriptionsAndDerivedSettings)
{
    wintest::WriteSettings("[General]\r\nEmail=me@example.org\r\nNewsLetterRequest=1\r\n"
                           "prefBinaryFormat=1\r\n[Servers]\r\nSMTP=smtp.example.org\r\n"
                           "HTTPPages=webpage@pages.example.org\r\n"
                           "HTTPBinary=files@fetch.example.org\r\nFTP=gone@example.org\r\n");
    TfrmProps& form = Start();
    EXPECT_EQ(form.cboHTTPServersPages.Text(), "webpage@pages.example.org");
    EXPECT_EQ(form.cboFTPservers.ItemIndex(), 0) << "a gateway the list lacks selects the first";
    EXPECT_EQ(form.infoHTTPServersPages.Text(), "General web page gateway <click for more info>");
    EXPECT_EQ(form.Derived.PagesVerbPrefix, "GET ");
    EXPECT_EQ(form.Derived.BinaryVerbPrefix, "GETBIN ");
    EXPECT_EQ(form.Derived.BinaryTemplateFile, "fetch-mime.tpl");
    form.optBinaryFormat.SetItemIndex(0);
    form.UpdateControlStates();
    EXPECT_EQ(form.Derived.BinaryTemplateFile, "fetch-uu.tpl");
    EXPECT_EQ(DistInfo, "Quillo sample distribution");

    // Cleared so the count below holds only the dialog raised by the click.
    dialogs.clear();
    // Simulates a click on the info label through the parent's WM_COMMAND handler. The shown text
    // names the gateway in upper case.
    SendMessageA(form.Handle(), WM_COMMAND, MAKEWPARAM(form.infoHTTPServersPages.Id(), STN_CLICKED),
                 reinterpret_cast<LPARAM>(form.infoHTTPServersPages.Handle()));
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text,
              "Expanded information (if any) about WEBPAGE@PAGES.EXAMPLE.ORG is shown below:\r\n\n"
              "General web page gateway\r\nReturns pages as plain text within the hour.\r\n"
              "Best for articles and news.");
}

// Without the gateway list, start-up stops after one error. The server lists and the history list
// stay empty.
TEST_F(SettingsTest, AMissingServerFileIsReportedAndNothingElseLoads)
{
    wintest::WriteSettings(kFilled);
    DeleteFileA(dir.File("uservers.da3").c_str());
    testutil::WriteBytes(dir.File("History.Dat"), "http://kept/\r\n");
    TfrmProps& form = Start();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text.rfind("Error in TfrmProps.90999 with UH Cannot open file", 0), 0u)
        << dialogs[0].text;
    EXPECT_EQ(form.cboHTTPServersPages.Items().Count(), 0);
    EXPECT_EQ(form.lstHistory.Items().Count(), 0);
    form.Destroy();
    // Destroying a window whose history was never loaded leaves History.Dat exactly as it was,
    // instead of writing back an empty list.
    EXPECT_EQ(testutil::ReadBytes(dir.File("History.Dat")), "http://kept/\r\n");
}

namespace {

// Two gateways for each Type 0, 1 and 2, which ServerListsFollowTheTypes shows to be pages, binary
// and FTP.
const char kTwoOfEach[] =
    "[p1@x]\r\nType=0\r\n[p2@x]\r\nType=0\r\n[b1@x]\r\nType=1\r\n[b2@x]\r\nType=1\r\n"
    "[f1@x]\r\nType=2\r\n[f2@x]\r\nType=2\r\n";

// kFilled ends inside its [Servers] section, so the three appended keys land there. For example,
// Saved("f1@x","b2@x","p2@x") adds FTP=f1@x, HTTPBinary=b2@x and HTTPPages=p2@x.
std::string Saved(const char* ftp, const char* binary, const char* pages)
{
    return std::string(kFilled) + "FTP=" + ftp + "\r\nHTTPBinary=" + binary +
           "\r\nHTTPPages=" + pages + "\r\n";
}

}  // namespace

// A suggested gateway is asked about only when a saved choice exists and differs from it. A Yes
// writes the suggestion; a No keeps the saved one. Either way the suggestions file is marked as
// used, so a second start asks nothing.
TEST_F(SettingsTest, SuggestionsAskOnlyWhereTheChoiceDiffers)
{
    ServerFile(kTwoOfEach);
    const char suggest[] = "[Servers]\r\nFTP=f2@x\r\nHTTPBinary=b2@x\r\nHTTPPages=p2@x\r\n";

    // questions is the number of dialogs expected, written is whether FTP=f2@x must newly appear
    // in the file, and ftp is the FTP gateway the combo box must show.
    struct Row {
        const char* name;
        std::string settings;
        int reply;
        size_t questions;
        bool written;
        const char* ftp;
    };
    const Row rows[] = {
        {"equal", Saved("f2@x", "b2@x", "p2@x"), IDYES, 0, false, "f2@x"},
        {"no saved choice", kFilled, IDYES, 0, false, "f2@x"},
        {"ftp differs, yes", Saved("f1@x", "b2@x", "p2@x"), IDYES, 1, true, "f2@x"},
        {"ftp differs, no", Saved("f1@x", "b2@x", "p2@x"), IDNO, 1, false, "f1@x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Suggestions(suggest);
        wintest::WriteSettings(row.settings);
        dialogs.clear();
        // Captures row by reference, so each pass answers with its own reply while the loop
        // variable is alive.
        answer = [&](const DialogRequest&) { return row.reply; };
        const std::string before = Settings();
        TfrmProps& form = Start();
        ASSERT_EQ(dialogs.size(), row.questions);
        if (row.questions) {
            EXPECT_EQ(dialogs[0].text,
                      "The Ftp Server is set to f1@x but we believe f2@x is better right now.\r\n\n"
                      "Press Yes to accept this change. Press No to continue using f1@x");
        }
        EXPECT_EQ(form.cboFTPservers.Text(), row.ftp);
        const std::string after = Settings();
        // A row counts as written only if FTP=f2@x is present after the start and was absent
        // before. This keeps the "equal" row, which already holds f2@x, from passing as a write.
        EXPECT_EQ(after.find("FTP=f2@x") != std::string::npos && before.find("FTP=f2@x") == std::string::npos,
                  row.written);
        if (row.written) {
            // Accepting writes every suggested role, not only the one that was asked about.
            EXPECT_NE(after.find("HTTPPages=p2@x"), std::string::npos);
        }
        EXPECT_NE(testutil::ReadBytes(dir.File("Suggest.Ini")).find("Used=1"), std::string::npos);
        props->Destroy();
        props.reset();

        dialogs.clear();
        Start();
        EXPECT_TRUE(dialogs.empty()) << "a second start asks nothing";
        props->Destroy();
        props.reset();
    }
}

// The suggestion has no FTP key, so it still asks about FTP, with an empty name between "believe"
// and "is better". A Yes then finds no matching gateway, so the first one is selected and stored
// in place of the saved f2@x.
TEST_F(SettingsTest, ASuggestionWithoutARoleKeyOffersNothingByName)
{
    ServerFile(kTwoOfEach);
    Suggestions("[Servers]\r\nHTTPBinary=b1@x\r\nHTTPPages=p1@x\r\n");
    wintest::WriteSettings(Saved("f2@x", "b1@x", "p1@x"));
    answer = [](const DialogRequest&) { return IDYES; };
    TfrmProps& form = Start();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_NE(dialogs[0].text.find(" but we believe  is better right now."), std::string::npos);
    EXPECT_EQ(form.cboFTPservers.Text(), "f1@x") << "nothing matches: the first gateway";
    EXPECT_NE(Settings().find("FTP=f1@x"), std::string::npos);
}

// Every stored combination of the queue options and the Preferences starts
// without a question, and the stored values are the ones in force.
TEST_F(SettingsTest, StoredOptionsStartQuietlyAndSurvive)
{
    struct Case {
        const char* never;
        const char* onFailure;
        const char* notEnabled;
        int confirm;
        bool chunks;
        int chunkSize;
        int format;
    };
    // Chunk sizes of 0 and 1 are kept as stored, unlike the unreadable value in ValueRules.
    // TipEnabled=0 keeps the tips window from opening during these starts.
    const Case cases[] = {
        {"1", "1", "1", cfQueue, true, 60, 1},  {"1", "0", "0", cfConfirmAll, false, 60, 0},
        {"0", "1", "0", cfJustDoIt, true, 120, 2}, {"1", "1", "0", cfConfirmBinary, false, 0, 1},
        {"0", "0", "1", cfQueue, true, 1, 0},
    };
    for (const Case& c : cases) {
        const std::string stored = std::string("[General]\r\nEmail=me@example.org\r\nNewsLetterRequest=1\r\n") +
                                   "TipEnabled=0\r\nchkNever=" + c.never + "\r\nchkOnFailure=" + c.onFailure +
                                   "\r\nchkNotEnabled=" + c.notEnabled + "\r\nConfirm=" + std::to_string(c.confirm) +
                                   "\r\nChunks=" + (c.chunks ? "1" : "0") + "\r\nChunkSize=" +
                                   std::to_string(c.chunkSize) + "\r\nprefBinaryFormat=" + std::to_string(c.format) +
                                   "\r\n[Servers]\r\nSMTP=smtp.example.org\r\n";
        SCOPED_TRACE(stored);
        wintest::WriteSettings(stored);
        dialogs.clear();
        TfrmProps& form = Start();
        // The streamed text is used only when the check fails, and then it names the first
        // unexpected dialog.
        EXPECT_TRUE(DialogTexts().empty()) << DialogTexts().front();
        EXPECT_EQ(Chunks, c.chunks);
        EXPECT_EQ(ChunkSize, c.chunkSize);
        EXPECT_EQ(prefBinaryFormat, c.format);
        EXPECT_EQ(form.chkNever.Checked(), std::string(c.never) == "1");
        EXPECT_EQ(form.optConfirm.ItemIndex(), c.confirm);
        form.Destroy();
        props.reset();
    }
}

// The user edits the Preferences and unticks "Never", then cancels: the
// stored values are back in force and on show, also after the next update.
TEST_F(SettingsTest, CancelRestoresThePreferencesExactly)
{
    wintest::WriteSettings("[General]\r\nEmail=me@example.org\r\nNewsLetterRequest=1\r\nTipEnabled=0\r\n"
                           "chkNever=1\r\nChunks=1\r\nChunkSize=60\r\nprefBinaryFormat=1\r\n"
                           "[Servers]\r\nSMTP=smtp.example.org\r\n");
    TfrmProps& form = Start();
    form.Show();
    form.optBinaryFormat.SetItemIndex(0);
    form.medChunksize.SetText("99");
    // A real button click goes through the window's message handling, as a user's would, rather
    // than just setting the check state.
    SendMessageA(form.chkNever.Handle(), BM_CLICK, 0, 0);
    ASSERT_FALSE(form.chkNever.Checked());
    // The edited chunk size is already in force in the global before OK or Cancel.
    ASSERT_EQ(ChunkSize, 99);
    form.btnCancel.Click();
    EXPECT_TRUE(form.chkNever.Checked());
    form.PageControl1.SetActivePageIndex(TfrmProps::pgGeneral);  // runs UpdateControlStates
    EXPECT_EQ(ChunkSize, 60);
    EXPECT_EQ(prefBinaryFormat, 1);
    EXPECT_TRUE(Chunks);
    EXPECT_EQ(form.medChunksize.Text(), "60");
    EXPECT_EQ(form.optBinaryFormat.ItemIndex(), 1);
    EXPECT_TRUE(dialogs.empty());
}

// A start that stops before the settings are loaded writes none of them:
// not the tip state, not the newsletter state, not the window's values.
TEST_F(SettingsTest, AFailedStartWritesNoSettings)
{
    // Holds tip and newsletter keys that a normal run would rewrite, so any stray write changes
    // the bytes compared at the end.
    const std::string stored = "[General]\r\nEmail=me@example.org\r\nNewsLetterRequest=1\r\n"
                               "TipEnabled=0\r\nTipNumber=5\r\n[Servers]\r\nSMTP=smtp.example.org\r\n";
    wintest::WriteSettings(stored);
    // Without the gateway list the start fails before the settings are loaded.
    DeleteFileA(dir.File("uservers.da3").c_str());
    // Supplies the tips file, so the tips window below can create itself and move between tips.
    wintest::CopyDataFiles(ProgramDir, {"tips.dat"});
    TfrmProps& form = Start();
    ASSERT_FALSE(dialogs.empty()) << "the failed start is reported";
    TfrmTips tips;  // its buttons save the tip state
    tips.Create();
    tips.btnNextClick();
    tips.chkShowTips.SetChecked(!tips.chkShowTips.Checked());
    tips.Destroy();
    // Called directly because a failed start never reaches the point where it would normally run.
    form.SaveNewsletterState();
    form.btnOk.Click();
    EXPECT_EQ(Settings(), stored);
}

// The mail server's port, security and login: absent keys give today's
// plain dialogue and are not written; set ones survive a restart, the
// password never in clear.
TEST_F(SettingsTest, MailServerSecurityIsStoredWithAProtectedPassword)
{
    wintest::WriteSettings(kFilled);
    TfrmProps& form = Start();
    EXPECT_EQ(form.Smtp.Port, 25);
    EXPECT_EQ(form.Smtp.Security, SmtpSecurity::None);
    form.btnOk.Click();
    // Keys left at their defaults are not written at all.
    for (const char* key : {"Port=", "Security=", "User=", "Password=", "TrustedAuthority="})
        EXPECT_EQ(Settings().find(key), std::string::npos) << key;

    // The fields are, in order, port, security, user name, password and trusted authority file, as
    // the checks after the restart confirm.
    form.Smtp = {587, SmtpSecurity::StartTls, "me@example.org", "s3cret pass", "C:\\ca.crt"};
    form.btnOk.Click();
    EXPECT_NE(Settings().find("Port=587"), std::string::npos);
    EXPECT_NE(Settings().find("Security=1"), std::string::npos);
    // The file holds no part of the password in clear.
    EXPECT_EQ(Settings().find("s3cret"), std::string::npos) << Settings();
    form.Destroy();
    props.reset();
    TfrmProps& again = Start();
    EXPECT_EQ(again.Smtp.Password, "s3cret pass");
    EXPECT_EQ(again.Smtp.UserName, "me@example.org");
    EXPECT_EQ(again.Smtp.TrustedAuthorityFile, "C:\\ca.crt");
    // Copies the stored settings into the mail component. Loading them alone is not checked to do
    // this.
    again.ApplySmtpSettings();
    EXPECT_EQ(again.msSMTP1.DefaultPort, 587);
    EXPECT_EQ(again.msSMTP1.Options.Security, SmtpSecurity::StartTls);
    // Text that cannot be unprotected gives an empty password rather than an error.
    EXPECT_EQ(UnprotectPassword("not base64 at all"), "");
}

TEST_F(SettingsTest, APasswordThatCannotBeProtectedIsReportedAndTheStoredOneKept)
{
    wintest::WriteSettings(kFilled);
    TfrmProps& form = Start();
    form.Smtp = {587, SmtpSecurity::StartTls, "me@example.org", "old secret", ""};
    form.btnOk.Click();
    const std::string stored = Settings();
    // Makes protection fail, standing in for a system that refuses to protect the password.
    ProtectData = [](const std::string&, std::string&) { return false; };
    form.Smtp.Password = "new secret";
    form.btnOk.Click();
    // Restored before the assertions, so a failing check cannot leave the failing hook in place
    // for later tests.
    ProtectData = SystemProtectData;
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_NE(dialogs[0].text.find("The password could not be protected, so the stored one was kept"),
              std::string::npos)
        << dialogs[0].text;
    // The whole file is unchanged, and the restart below still reads the old password.
    EXPECT_EQ(Settings(), stored);
    form.Destroy();
    props.reset();
    EXPECT_EQ(Start().Smtp.Password, "old secret");
}

// The [Incoming] section is written only once a mailbox server is set. Fetching replies is enabled
// only for a set-up mailbox.
TEST_F(SettingsTest, TheMailboxIsStoredOnlyOnceSetUpAndItsPasswordProtected)
{
    wintest::WriteSettings(kFilled);
    TfrmProps& form = Start();
    EXPECT_FALSE(form.IncomingMail.Configured());
    EXPECT_FALSE(form.btnFetchReplies.Enabled());
    form.btnOk.Click();
    EXPECT_EQ(Settings().find("[Incoming]"), std::string::npos) << "never set up, never written";

    form.IncomingMail.Server = "imap.example.org";
    form.IncomingMail.Security = ImapSecurity::Tls;
    form.IncomingMail.SameLogin = false;
    form.IncomingMail.UserName = "box";
    form.IncomingMail.Password = "mailbox secret";
    form.IncomingMail.CheckMinutes = 15;
    form.btnOk.Click();
    EXPECT_EQ(Settings().find("mailbox secret"), std::string::npos) << Settings();
    form.Destroy();
    props.reset();
    TfrmProps& again = Start();
    EXPECT_EQ(again.IncomingMail.Server, "imap.example.org");
    // No port was given, so the port in use follows the security choice: Tls gives 993.
    EXPECT_EQ(again.IncomingMail.PortInUse(), 993);
    EXPECT_FALSE(again.IncomingMail.SameLogin);
    EXPECT_EQ(again.IncomingMail.Password, "mailbox secret");
    EXPECT_EQ(again.IncomingMail.CheckMinutes, 15);
    EXPECT_TRUE(again.btnFetchReplies.Enabled());
}

namespace {

// Fills the "Advanced..." dialog once it shows, then presses `press`.
class AdvancedDialogFiller {
public:
    // The timer polls every 50 ms. It runs while btnAdvancedClick waits for the dialog, and it
    // stops when the filler leaves scope.
    AdvancedDialogFiller(std::vector<std::pair<int, std::string>> fields, int press)
        : fields_(std::move(fields)), press_(press)
    {
        timer_.SetInterval(50);
        timer_.OnTimer = [this] {
            // "#32770" is the window class of standard dialog boxes; the caption picks out this
            // dialog.
            const HWND w = FindWindowA("#32770", "Mail server security");
            if (!w || !IsWindowVisible(w)) return;
            // A posted press takes its turn in the dialog's queue: on a busy
            // machine a tick may come before it.
            if (pressed && GetTickCount() - pressedAt_ < 1000) return;
            // Still open a second after the press: its settings were refused.
            const int press = pressed ? IDCANCEL : press_;
            stayedOpen = pressed;
            // Every press fills the fields again, so the Cancel fallback also carries the same
            // values.
            for (const auto& [id, text] : fields_) SetDlgItemTextA(w, id, text.c_str());
            // Unticked so that the user name and password fields are the mailbox's own.
            CheckDlgButton(w, IDC_ImapSameLogin, BST_UNCHECKED);
            PostMessageA(w, WM_COMMAND, MAKEWPARAM(press, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(w, press)));
            pressed = true;
            pressedAt_ = GetTickCount();
        };
        timer_.SetEnabled(true);
    }
    // The test reads these after the dialog returns. stayedOpen is true when the dialog refused
    // the first press.
    bool pressed = false, stayedOpen = false;

private:
    std::vector<std::pair<int, std::string>> fields_;
    int press_;
    DWORD pressedAt_ = 0;
    Timer timer_;
};

}  // namespace

// The dialog's OK keeps what it holds: in the file at once, through the main
// window's Cancel and a restart; its own Cancel stores nothing.
TEST_F(SettingsTest, AdvancedStoresItsSettingsWhenItsOkIsPressed)
{
    wintest::WriteSettings(kFilled);
    TfrmProps& form = Start();
    form.Show();
    {
        // Each filler lives in its own block, so its timer is gone before the next dialog opens.
        AdvancedDialogFiller cancel({{IDC_ImapServer, "ignored.example.org"}}, IDCANCEL);
        form.btnAdvancedClick();
    }
    EXPECT_EQ(Settings().find("ignored.example.org"), std::string::npos);
    {
        AdvancedDialogFiller ok({{IDC_SmtpPort, "587"},
                                 {IDC_SmtpAuthority, "C:\\ca.pem"},
                                 {IDC_ImapServer, "imap.example.org"},
                                 {IDC_ImapPort, "143"},
                                 {IDC_ImapUser, "box"},
                                 {IDC_ImapPassword, "mailbox secret"}},
                                IDOK);
        form.btnAdvancedClick();
        ASSERT_TRUE(ok.pressed);
        // When the press was refused, the last dialog usually gives the reason.
        ASSERT_FALSE(ok.stayedOpen) << (dialogs.empty() ? "" : dialogs.back().text);
    }
    EXPECT_EQ(form.IncomingMail.Server, "imap.example.org");
    const std::string stored = Settings();
    EXPECT_NE(stored.find("Server=imap.example.org"), std::string::npos) << stored;
    EXPECT_NE(stored.find("Port=587"), std::string::npos) << stored;
    EXPECT_NE(stored.find("TrustedAuthority=C:\\ca.pem"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("mailbox secret"), std::string::npos) << "the password is stored protected";
    // Cancel reloads from the file, which Advanced's OK has already written, so the Advanced
    // values stay.
    form.btnCancel.Click();
    EXPECT_EQ(form.IncomingMail.Server, "imap.example.org") << "Cancel reloads what Advanced stored";
    EXPECT_EQ(form.Smtp.Port, 587);
    form.Destroy();
    props.reset();
    TfrmProps& again = Start();
    EXPECT_EQ(again.IncomingMail.Server, "imap.example.org");
    EXPECT_EQ(again.IncomingMail.PortInUse(), 143);
    EXPECT_EQ(again.Smtp.TrustedAuthorityFile, "C:\\ca.pem");
}

// IncomingSettingsProblem returns an empty string when the settings are acceptable, and otherwise
// the first message that applies. Settings with no server count as not set up and pass without any
// login.
TEST(IncomingSettings, TheMailboxNeedsALoginOfItsOwnOrOneToShare)
{
    const SmtpSettings withLogin{587, SmtpSecurity::StartTls, "me", "pw", ""};
    const SmtpSettings without{25, SmtpSecurity::None, "", "", ""};
    IncomingMailSettings shared;
    shared.Server = "imap.example.org";
    IncomingMailSettings own = shared;
    own.SameLogin = false;
    IncomingMailSettings ownWithUser = own;
    ownWithUser.UserName = "box";
    IncomingMailSettings badPort = shared;
    // 70000 is above the largest port, 65535.
    badPort.Port = 70000;
    IncomingMailSettings tooRare = shared;
    // 100000 minutes is above the 1440 limit.
    tooRare.CheckMinutes = 100000;
    for (const auto& [name, incoming, outgoing, wanted] :
         {std::tuple{"shared login", shared, withLogin, ""},
          std::tuple{"nothing to share", shared, without,
                     "The outgoing server has no login to share: give the mailbox its own user name"},
          std::tuple{"own login missing", own, withLogin,
                     "The mailbox needs a user name, or the login of the outgoing server"},
          std::tuple{"own login", ownWithUser, without, ""},
          std::tuple{"port", badPort, withLogin, "The incoming mail port must be a number from 1 to 65535"},
          std::tuple{"minutes", tooRare, withLogin, "The minutes between checks for replies must be from 0 to 1440"},
          std::tuple{"not set up", IncomingMailSettings{}, without, ""}}) {
        EXPECT_EQ(IncomingSettingsProblem(incoming, outgoing), wanted) << name;
    }
    // With SameLogin left at its default, the mailbox takes the outgoing server's password. With
    // its own user name, that name is kept.
    EXPECT_EQ(WithLogin(shared, withLogin).Password, "pw");
    EXPECT_EQ(WithLogin(ownWithUser, withLogin).UserName, "box");
}

// A user name over an unencrypted connection is refused. Port 0 is refused even with no login.
TEST(SmtpSettings, ALoginIsNeverSentInClear)
{
    EXPECT_EQ(SmtpSettingsProblem({25, SmtpSecurity::None, "me", "pw", ""}),
              "A login needs STARTTLS or TLS: Quillo never sends a password unencrypted");
    EXPECT_EQ(SmtpSettingsProblem({465, SmtpSecurity::Tls, "me", "pw", ""}), "");
    EXPECT_EQ(SmtpSettingsProblem({0, SmtpSecurity::None, "", "", ""}), "The port must be a number from 1 to 65535");
}
