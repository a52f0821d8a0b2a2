// Side messages: the one-time test message to the user (with the
// newsletter request when it was wanted) and the tell-a-friend mail. They
// go through the request's message and client, but show no status,
// progress or history.
#include "base/file_util.h"
#include "base/platform.h"
#include "base/scope_guard.h"
#include "base/text_util.h"
#include "forms/dialogs_win32.h"
#include "mail/sent_requests.h"
#include "requests/compose.h"
#include "base/debug_log.h"
#include "requests/request_state.h"
#include "shell/main_window_win32.h"

namespace {

const char kNewsletterAddress[] = "newsletter-request@lists.example.org";
const char kNewsletterName[] = "Velmora Newsletter Request";
const char kTestMessageFlag[] = "Test Message.Flg";
const char kPlaceholder[] = "\xFE";

}  // namespace

TfrmProps::SendResult TfrmProps::SendSideMessage(bool newsletterCopy, const std::string& to,
                                                 const std::string& subject, const std::string& body)
{
    // A running send is never disturbed: the side message counts as failed.
    if (SendBusy()) return SendResult::Failed;
    SideMessageMode = true;
    const ScopeExit done([this] {
        SideMessageMode = false;
        SendEnded();
    });
    try {
        msMessage1.Clear();
        msMessage1.Recipients().Add(to, "");
        if (newsletterCopy) msMessage1.BCC().Add(kNewsletterAddress, kNewsletterName);
        msMessage1.SetSubject(subject.substr(0, 255));
        // One body line per text line: each ends in CR LF on the wire, also
        // where the text or a template file had a bare LF.
        msMessage1.Body().SetText(body);
        msMessage1.Sender().SetAddress(txtEmail.Text().substr(0, 255));
        msSMTP1.Server = txtSMTP.Text();
        ApplySmtpSettings();
        if (DontSendMode) {
            ShowMessageBox(RequestDisplay(msMessage1), mbkNone, MB_OK);
            return SendResult::Shown;
        }
        StampMessageId(msMessage1);
        msSMTP1.Connect();
        msSMTP1.SendMail();
        return SendResult::Sent;
    } catch (const std::exception& e) {
        WriteDebugLog(e.what());
    } catch (...) {
    }
    // A session still in step hears QUIT before it closes.
    Goodbye();
    return SendResult::Failed;
}

// The flag lives in the program folder; one left in the current folder by
// an older copy still counts.
bool TfrmProps::TestMessageSent() const
{
    return platform::FileExists(ProgramDir + kTestMessageFlag) || platform::FileExists(kTestMessageFlag);
}

// Sent once per run at most: a flag that cannot be written (a read-only
// folder) must not send the message again after every request. A message
// that failed is tried again after the next request.
void TfrmProps::SendTestMessage()
{
    if (testMessageSentThisRun_ || TestMessageSent()) return;
    const std::string tag = DistInfo + "-0y";
    const std::string body = ReplaceAll(kPlaceholder, ReadWholeFile(ProgramDir + "Test Message.Txt"), tag);
    const SendResult result = SendSideMessage(NewsLetterRequest == nlWanted, txtEmail.Text(),
                                              "Test Message from your copy of Quillo", body);
    if (result != SendResult::Sent) return;
    testMessageSentThisRun_ = true;
    try {
        platform::ReplaceFileContent(ProgramDir + kTestMessageFlag, " ");
    } catch (const std::exception& e) {
        // Logged only: the request that went before it is not disturbed.
        FormatErrorText("SendTestMessage", e.what());
    }
    NewsLetterRequest = nlSent;
    SaveNewsletterState();
}

void TfrmProps::btnFSendClick()
{
    const std::string body = "From: " + txtMyName.Text() + "   To: " + txtFName.Text() + "\r\n\n" +
                             ReadWholeFile(ProgramDir + "Friend.Txt") + "\r\n\n" + txtMyName.Text();
    const SendResult result = SendSideMessage(false, txtFemail.Text(), "Using this \"Quillo\" software", body);
    if (result == SendResult::Sent) ShowMessageBox("Message sent.", mbkNone, MB_OK);
    else if (result == SendResult::Failed)
        ShowMessageBox("Problem sending message. Try again later", mbkStop, MB_OK);
}
