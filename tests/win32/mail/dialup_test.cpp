// The dial-up component where no dial-up connection exists (Wine has none):
// the empty phone book and a library without the RAS entry points.
#include "mail/dialup_win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/dialogs_win32.h"
#include "mail/message.h"
#include "mail/smtp_client_win32.h"
#include "win32/mail/scripted_server.h"

namespace {

// Records the message dialogs shown while it lives and answers OK.
struct DialogLog {
    DialogLog()
    {
        old = SetDialogResponder([this](const DialogRequest& r) {
            texts.push_back(r.text);
            return static_cast<int>(mrOk);
        });
    }
    ~DialogLog() { SetDialogResponder(old); }
    DialogResponder old;
    std::vector<std::string> texts;
};

}  // namespace

TEST(DialUp, NoConnectionWithoutDialUpNetworking)
{
    // The platform's library with an empty phone book, a missing library,
    // and a library that lacks every RAS entry point.
    for (const char* library : {"rasapi32.dll", "no-such-rasapi.dll", "kernel32.dll"}) {
        SCOPED_TRACE(library);
        TagRas ras(library);
        EXPECT_EQ(ras.Entries().Count(), 0);
        EXPECT_FALSE(ras.RASAvailable());
        EXPECT_FALSE(ras.IsConnected());
        ras.ForceService = false;  // the program's setting: any connection counts
        EXPECT_FALSE(ras.IsConnected());

        int disconnected = 0;
        ras.OnDisconnected = [&] { ++disconnected; };
        EXPECT_NO_THROW(ras.Dial());  // no Service: nothing to dial
        ras.HangUp();
        EXPECT_EQ(disconnected, 0);

        DialogLog dialogs;
        ras.SetService("Office");
        EXPECT_EQ(ras.Service(), "");
        EXPECT_EQ(dialogs.texts,
                  std::vector<std::string>{"TagRas component was unable to detect\rRAS on your system."});
        ras.SetService("");
        EXPECT_EQ(dialogs.texts.size(), 1u);
    }
}

TEST(DialUp, SocketWithADialUpComponentStillSends)
{
    testsmtp::ScriptedServer server({"220 ready", "250 hello", "250 ok", "250 ok", "354 go", "250 queued"});
    TagRas ras;
    TmsMessage message;
    message.Sender().SetAddress("user@example.org");
    message.Recipients().Add("pages@gw.example.net", "");
    message.Body().Add("SEND http://www.example.com/");
    TmsSMTP smtp;
    smtp.SetWinsockLoaded(true);
    smtp.Server = server.Address();
    smtp.MailMessage = &message;
    // Open dials (nothing to dial here) and Close hangs up.
    smtp.RAS = &ras;
    EXPECT_NO_THROW(smtp.SendMail());
    EXPECT_EQ(server.Commands().back(), "QUIT");
}
