// The main window with the sample gateways and templates, its SMTP server
// a scripted one, every request sent without a question unless a test says
// otherwise, and error reports recorded as dialogs.
#pragma once

#include "base/string_list.h"
#include "shell/globals.h"
#include "shell/main_window_win32.h"
#include "shell/report_ui_win32.h"
#include "testutil.h"
#include "win32/mail/scripted_server.h"
#include "win32/main_window_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace wintest {

using testsmtp::ScriptedServer;

inline const std::vector<std::string> kAccepting = {"220 ready", "250 hello", "250 ok", "250 ok", "354 go", "250 queued"};

// A session that takes `mails` mails one after another, each to one
// recipient; `hello` answers EHLO (a PIPELINING line makes it pipelined).
inline std::vector<std::string> SessionScript(int mails, const std::string& hello = "250 hello")
{
    std::vector<std::string> script = {"220 ready", hello};
    for (int i = 0; i < mails; ++i)
        for (const char* reply : {"250 ok", "250 ok", "354 go", "250 queued"}) script.push_back(reply);
    return script;
}

class PipelineTest : public wintest::MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        wintest::CopyDataFiles(ProgramDir, {"nbinary.ext", "unbinary.txt", "letters-page.tpl", "fetch-uu.tpl",
                                            "fetch-mime.tpl", "mirror-uu.tpl", "mirror-mime.tpl"});
        // Just do it, no repeats, queue on failure; no dial-up connection.
        wintest::WriteSettings("[General]\r\nEmail=me@example.org\r\nNewsLetterRequest=1\r\nTipEnabled=0\r\n"
                               "Confirm=2\r\n[Servers]\r\nSMTP=smtp.example.org\r\n");
        InstallReportUi();
        // The one-time test message has gone; its own tests remove the flag.
        testutil::WriteBytes(dir.File("Test Message.Flg"), " ");
        RequestCount = 0;
        DontSendMode = false;
        LastHistoryTime = 0;
    }
    void TearDown() override
    {
        PopupMenu::Responder() = nullptr;
        MainWindowTest::TearDown();
        DontSendMode = false;
        LastHistoryTime = 0;
    }
    // Starts the window with its SMTP server at `server`.
    TfrmProps& StartWith(const ScriptedServer& server)
    {
        TfrmProps& form = Start();
        form.txtSMTP.SetText(server.Address());
        return form;
    }
    std::vector<std::string> LogMessages() const
    {
        std::vector<std::string> messages;
        for (const auto& line : SplitLines(Log())) messages.push_back(line.substr(line.find(": ") + 2));
        return messages;
    }
    bool Logged(const std::string& message) const
    {
        const auto m = LogMessages();
        return std::find(m.begin(), m.end(), message) != m.end();
    }
    // The RCPT commands the server saw, one per mail.
    static std::vector<std::string> Recipients(ScriptedServer& server)
    {
        std::vector<std::string> r;
        for (const auto& c : server.Commands())
            if (c.rfind("RCPT TO:", 0) == 0) r.push_back(c);
        return r;
    }
    std::string File(const char* name) const { return testutil::ReadBytes(dir.File(name)); }
};

}  // namespace wintest
