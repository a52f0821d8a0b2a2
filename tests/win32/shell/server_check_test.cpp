// "Check" and "Browse..." in the mail server dialog: the settings as they
// stand in the dialog are tried on scripted servers on 127.0.0.1, and the
// one message says what worked and, for the rest, the server's reason.
#include "forms/file_dialogs_win32.h"
#include "shell/smtp_settings_win32.h"
#include "win32/mail/scripted_server.h"
#include "win32/shell_test_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsmtp::ScriptedServer;

class ServerCheckTest : public wintest::ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        dialog.Create();
        // Each case starts from the same dialog: CheckTimeOut of 3, port 25, the first security
        // choice for both servers, a separate mailbox login and 0 minutes.
        dialog.CheckTimeOut = 3;
        dialog.txtPort.SetText("25");
        dialog.cboSecurity.SetItemIndex(0);
        dialog.cboImapSecurity.SetItemIndex(0);
        dialog.chkImapSameLogin.SetChecked(false);
        dialog.txtImapMinutes.SetText("0");
    }
    void TearDown() override
    {
        dialog.Destroy();
        SetFilesResponder(nullptr);
        ShellTest::TearDown();
    }
    TfrmSmtpSettings dialog;
};

}  // namespace

TEST_F(ServerCheckTest, CheckTriesTheServersAsTheDialogHasThem)
{
    struct Case {
        const char* name;
        std::vector<std::string> script;
        std::string user;
        bool mailbox;
        std::vector<std::string> commands;
        std::string text;  // "<server>" stands for the outgoing server
    };
    // The mailbox case expects only this prefix; the reason after it is only checked to be there.
    const std::string mailboxFailed = "Fetching replies from 127.0.0.1 failed: ";
    const Case cases[] = {
        {"the outgoing server greets and says goodbye", {"220 ready", "250 hello"}, "", false,
         {"HELO", "QUIT"}, "Sending through <server> works: the server greeted Quillo."},
        {"the outgoing server refuses in its own words", {"554 5.3.2 go away"}, "", false, {"QUIT"},
         "Sending through <server> failed: 554 5.3.2 go away"},
        {"the mailbox is tried too, and its reason told", {"220 ready", "250 hello"}, "", true, {"HELO", "QUIT"},
         "Sending through <server> works: the server greeted Quillo.\r\n\r\n" + mailboxFailed},
        {"a silent outgoing server is one that wants TLS first", {}, "", false, {},
         "Sending through <server> failed: Operation timed out. The server sent no greeting Quillo "
         "understands: check the outgoing server's port and security under My Details, Advanced...: port 465 "
         "usually needs \"TLS from the start\", port 587 \"STARTTLS\"."},
        {"a login in clear is never tried", {"220 ready"}, "me", false, {},
         "A login needs STARTTLS or TLS: Quillo never sends a password unencrypted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        // Each case gets a server of its own, so the recorded commands belong to this case alone.
        ScriptedServer server(c.script, 5000);
        dialog.OutgoingServer = server.Address();
        dialog.txtUser.SetText(c.user);
        dialog.txtImapServer.SetText(c.mailbox ? "127.0.0.1" : "");
        // The mailbox is pointed at a port nothing listens on, so when it is tried it fails with a
        // reason.
        dialog.txtImapPort.SetText(std::to_string(testsmtp::UnusedPort()));
        dialog.txtImapUser.SetText("box");
        dialog.txtImapPassword.SetText("secret");
        dialog.btnCheckClick();
        ASSERT_EQ(dialogs.size(), 1u);
        std::string expected = c.text;
        // 8 is the length of "<server>"; its first occurrence is replaced with the live address.
        if (const auto at = expected.find("<server>"); at != std::string::npos)
            expected.replace(at, 8, server.Address());
        // Only the prefix is compared, so the mailbox reason or other text may follow it.
        EXPECT_EQ(dialogs[0].text.substr(0, expected.size()), expected) << dialogs[0].text;
        if (c.mailbox) EXPECT_GT(dialogs[0].text.size(), expected.size()) << "the reason follows";
        if (c.commands.empty()) {
            // Nothing listens for it: the server is left to time out.
            continue;
        }
        std::vector<std::string> verbs;
        // Only the command word is kept, so HELO matches whatever name follows it.
        for (const std::string& command : server.Commands()) verbs.push_back(command.substr(0, command.find(' ')));
        EXPECT_EQ(verbs, c.commands);
    }
}

TEST_F(ServerCheckTest, BrowsePutsThePickedFileInTheBox)
{
    std::vector<std::string> titles;
    std::vector<std::string> answer = {"C:\\certs\\authority.pem"};
    // The responder records each title and returns the current answer; an empty answer is a
    // cancelled pick.
    SetFilesResponder([&](const std::string& title) {
        titles.push_back(title);
        return answer;
    });
    dialog.txtAuthority.SetText("old.pem");
    dialog.btnBrowseClick();
    EXPECT_EQ(dialog.txtAuthority.Text(), "C:\\certs\\authority.pem");
    answer.clear();  // cancelled
    dialog.btnBrowseClick();
    // A cancelled pick leaves the earlier path in the box.
    EXPECT_EQ(dialog.txtAuthority.Text(), "C:\\certs\\authority.pem");
    EXPECT_EQ(titles, (std::vector<std::string>{"Trusted authority file", "Trusted authority file"}));
}
