// The request pipeline of the main window: a captured or typed URL is
// checked, confirmed and sent through msSMTP1, or queued.
#include <ctime>

#include "base/scope_guard.h"
#include "base/text_util.h"
#include "forms/dialogs_win32.h"
#include "mail/mail_text.h"
#include "mail/send_failure.h"
#include "mail/sent_requests.h"
#include "requests/compose.h"
#include "requests/request_rules.h"
#include "base/debug_log.h"
#include "requests/request_state.h"
#include "base/help.h"
#include "requests/request_pipeline_win32.h"
#include "requests/progress_window_win32.h"
#include "requests/progress_rules.h"

namespace {

// Where the main window waits while a question is asked without it.
constexpr int kOffScreenTop = -5000;

}  // namespace

bool RequestPipeline::SendBusy() const
{
    return RequestBusy || QueueSending || SideMessageMode || Fetching();
}

void RequestPipeline::CaptureUrl(const std::string& captured)
{
    // A mailserver text mails whatever it says under the user's address:
    // only the user's own hot list may hold one.
    if (IsMailserverUrl(captured)) {
        WriteDebugLog("Mailserver text refused: " + captured);
        return;
    }
    if (SendBusy()) {
        HoldRequest(RequestSource::Capture, captured);
        return;
    }
    const std::string url = NormaliseUrl(CompleteUrl(captured));
    if (optEnabled.ItemIndex() == 0) CaptureWhileEnabled(url);
    else if (chkNotEnabled.Checked() && !chkNever.Checked()) CaptureWhileDisabled(url);
}

void RequestPipeline::CaptureWhileEnabled(const std::string& url)
{
    const bool dup = CheckDuplicate(url, lstHistory) || CheckDuplicate(url, lstQueue);
    if (dup && chkCheckHistory.Checked()) return;
    if (!ConfirmRequest(url, "Request ")) return;
    const SendResult result = SendRequest(url);
    if (result == SendResult::Failed) {
        if (!QueueSending) QueueRequest(url);
        return;
    }
    // Shown instead of sent, the test message and the queue are shown as
    // well; but the URL has not gone, so a queued copy of it stays. A URL
    // that composition drops is done with, as a sent one is.
    SendTestMessage();
    if (result != SendResult::Shown) RemoveFromQueue(url);
    SendQueue();
}

void RequestPipeline::CaptureWhileDisabled(const std::string& url)
{
    // Refused only when both lists hold it; the queue is asked only then.
    if (CheckDuplicate(url, lstHistory) && CheckDuplicate(url, lstQueue) && chkCheckHistory.Checked())
        return;
    if (ConfirmRequest(url, "Queue request for ")) QueueRequest(url);
}

// A URL copied, typed or asked for from the lists while something is being
// sent waits until that has ended, and then meets the rules of where it came
// from, in the order the requests came.
void RequestPipeline::HoldRequest(RequestSource source, const std::string& url)
{
    if (source != RequestSource::Capture && IsBlankEntry(url)) return;
    WriteDebugLog("Busy sending: held back " + url);
    for (const HeldRequest& held : heldRequests_)
        if (held.source == source && mstext::Lower(held.url) == mstext::Lower(url)) return;
    heldRequests_.push_back({source, url});
}

void RequestPipeline::SendEnded()
{
    if (!heldRequests_.empty()) PostMessageA(Handle(), WM_HELDREQUESTS, 0, 0);
}

void RequestPipeline::RunHeldRequests()
{
    // A request that starts a send ends it before the next is taken; one
    // held back meanwhile joins the end of the line.
    while (!SendBusy() && !heldRequests_.empty()) {
        const HeldRequest held = std::move(heldRequests_.front());
        heldRequests_.pop_front();
        RunRequest(held.source, held.url);
    }
}

void RequestPipeline::RunRequest(RequestSource source, const std::string& url)
{
    switch (source) {
    case RequestSource::Capture:
        CaptureUrl(url);
        break;
    case RequestSource::HotList:
        RequestHotUrl(url);
        break;
    case RequestSource::History:
        RequestAgain(url);
        break;
    }
}

bool RequestPipeline::RefusedWhileBusy()
{
    if (!SendBusy()) return false;
    ShowMessageBox("Quillo is busy sending or fetching mail. Please try again when it has finished.", mbkInformation,
                   MB_OK);
    return true;
}

bool RequestPipeline::CheckDuplicate(const std::string& url, const ListBox& list)
{
    const bool found = &list == &lstQueue ? InQueue(url, list.Items()) : InHistory(url, list.Items());
    if (!found) return false;
    MessageBeep(MB_OK);
    ShowBriefMessage("Duplicate Request");
    return true;
}

bool RequestPipeline::ConfirmRequest(const std::string& url, const std::string& verb)
{
    switch (optConfirm.ItemIndex()) {
    case cfConfirmAll:
        return AskRequest(url, verb);
    case cfConfirmBinary:
        return IsZipOrExe(url) ? AskRequest(url, verb) : true;
    case cfQueue:
        if (DialUpActive()) return true;
        QueueRequest(url);
        return false;
    default:
        return true;
    }
}

bool RequestPipeline::AskRequest(const std::string& url, const std::string& verb)
{
    // The question comes to the front; the window stays out of sight.
    RECT r;
    GetWindowRect(Handle(), &r);
    SetWindowPos(Handle(), HWND_NOTOPMOST, r.left, kOffScreenTop, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    const ScopeExit restore([&] {
        ShowWindow(Application.Handle(), SW_HIDE);
        SetWindowPos(Handle(), nullptr, r.left, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    });
    return ShowMessageBox(verb + url + " by e-mail?", mbkQuestion, MB_YESNO) == IDYES;
}

RequestPipeline::SendResult RequestPipeline::SendRequest(const std::string& url)
{
    RequestBusy = true;
    const ScopeExit notBusy([this] {
        RequestBusy = false;
        SendEnded();
    });
    mailAccepted_ = false;
    statusBeforeClosing_.clear();
    // A composition that fails (a template held open by another program)
    // goes to the application's report, as any failing handler does.
    if (!PrepareRequest(url)) return SendResult::NothingToSend;
    std::string error;
    for (int tries = 0; tries < 2; ++tries) {
        try {
            return Transmit(url);
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "unknown error";
        }
        if (tries > 0 || !MayConnectAgain(error)) break;
        ConnectAgain(error);
    }
    return SendFailed(error);
}

// A server that takes only so many mails a connection says so with a
// passing refusal (421, 452) once it has taken some: a new connection goes
// on. A refusal on the new connection is a failure.
bool RequestPipeline::MayConnectAgain(const std::string& error) const
{
    return flushSession_ && mailsThisConnection_ > 0 && IsPassingRefusal(error);
}

void RequestPipeline::ConnectAgain(const std::string& error)
{
    WriteDebugLog(error);
    WriteDebugLog("Connecting again");
    Goodbye();
    // The entry goes again on the new connection.
    awaited_.clear();
}

// Whatever failed, the next request starts on a closed connection. A
// session still in step hears QUIT first; one out of step is just closed.
void RequestPipeline::Goodbye()
{
    try {
        msSMTP1.Disconnect();
    } catch (...) {
    }
    try {
        if (msSMTP1.Connected()) msSMTP1.Close();
    } catch (...) {
    }
}

RequestPipeline::SendResult RequestPipeline::Transmit(const std::string& url)
{
    if (!SendingIcon) ShowProgress(url);
    WriteDebugLog("Requesting");
    SetProgress(12);
    // A flush's session stays open from its first entry to its end.
    if (!(flushSession_ && msSMTP1.Connected())) {
        mailsThisConnection_ = 0;
        if (!DontSendMode) msSMTP1.Connect();
        SetStatus("Connection Open");
    }
    SetProgress(25);
    RequestedUrl = url;
    if (DontSendMode) {
        ShowMessageBox(RequestDisplay(msMessage1), mbkNone, MB_OK);
        FreeProgress();
        return SendResult::Shown;
    }
    // On record before it goes: a reply is taken only for a request on record.
    stamped_.push_back(StampRequest(msMessage1, url, ProgramDir + kSentRequestsFile, std::time(nullptr)));
    if (!flushSession_) {
        msSMTP1.SendMail();
        return SendResult::Sent;
    }
    // The server may tell that it took this mail only while the next one
    // goes: the entry is done with when it does.
    awaited_.push_back({url, FirstRecipient()});
    msSMTP1.TransmitMessage();
    return SendResult::Sent;
}

RequestPipeline::SendResult RequestPipeline::SendFailed(const std::string& error)
{
    WriteDebugLog(error);
    // The mail whose end went unanswered: the oldest one the server has not
    // yet said it took.
    const bool mayHaveArrived = msSMTP1.MailEndUnanswered();
    const std::string unanswered = awaited_.empty() ? RequestedUrl : awaited_.front().url;
    // The report names the last step the send reached, not the closing.
    Goodbye();
    if (!statusBeforeClosing_.empty()) StatusText = statusBeforeClosing_;
    // Mails the server never said it took stay queued.
    awaited_.clear();
    // The gateway has the mail: a failing goodbye does not unsend it.
    if (mailAccepted_) {
        FreeProgress();
        return SendResult::Sent;
    }
    // The reason follows, in the server's own words where it gave some: a
    // refused login or certificate is something the user can mend.
    std::string detail = "The last successful operation was <" + StatusText + ">: " + mstext::OneLine(error);
    if (mayHaveArrived)
        detail += ". The connection was lost after the whole request for " + unanswered +
                  " had gone: the gateway may have it already. It stays queued and will be sent again.";
    // On the same line: the report is also one line of the debug log.
    if (const std::string step = SendFailureStep(error, msSMTP1.GreetingMissed(), msSMTP1.Options.Security, msSMTP1.Port()); !step.empty())
        detail += (detail.ends_with('.') ? " " : ". ") + step;
    ReportErrorDlg("Request Failed", detail, hcFailedRequest);
    FreeProgress();
    return SendResult::Failed;
}

void RequestPipeline::ShowProgress(const std::string& url)
{
    if (!progress_) {
        progress_ = std::make_unique<TfrmProgress>();
        progress_->Create();
    }
    // The previous entry of a flush shows its last position before this
    // one starts again from 0.
    progress_->ShowLastPosition();
    progress_->Label1.SetText(ProgressUrlLabel(url));
    progress_->SetPosition(0);
    progress_->Show();
}

void RequestPipeline::SetProgress(int percent)
{
    if (progress_ && !SendingIcon) progress_->SetPosition(percent);
}

TfrmProgress& RequestPipeline::OpenProgress()
{
    progress_ = std::make_unique<TfrmProgress>();
    progress_->Create();
    progress_->Show();
    return *progress_;
}

void RequestPipeline::FreeProgress()
{
    if (!progress_) return;
    progress_->ShowLastPosition();
    progress_.reset();
}

void RequestPipeline::btnGoClick()
{
    const std::string typed = WithScheme(Trim(txtURL.Text()));
    txtURL.SetText(typed);
    if (LooksLikeUrl(typed)) CaptureUrl(typed);
    else ShowMessageBox("The URL you entered is either invalid or not supported", mbkStop, MB_OK);
}

// --- the SMTP client's events --------------------------------------------------------

void RequestPipeline::SmtpStep(const char* status, int percent)
{
    if (SideMessageMode) return;
    if (percent > 0) SetProgress(percent);
    SetStatus(status);
    // A flush's waits for the server let the window work several times a
    // mail; under Wine each look at the message queue is a round trip.
    if (!flushSession_) Application.ProcessMessages();
}

void RequestPipeline::WireSmtpEvents()
{
    msSMTP1.OnOpen = [this] { SmtpStep("Openning", 0); };
    msSMTP1.OnPrepare = [this] { SmtpStep("Preparing", 40); };
    msSMTP1.OnSending = [this] { SmtpStep("Sending", 60); };
    msSMTP1.OnProgress = [this](int) { SmtpStep("Progress", 80); };
    msSMTP1.OnMailSent = [this] { msSMTP1MailSent(); };
    // Set while a flush's session runs: only there a later mail may go on.
    msSMTP1.OnMailRefused = nullptr;
    msSMTP1.OnClosing = [this] {
        if (!SideMessageMode && statusBeforeClosing_.empty()) statusBeforeClosing_ = StatusText;
        SmtpStep("Closing", 0);
    };
    msSMTP1.OnClosed = [this] { SmtpStep("Close", 0); };
}

std::string RequestPipeline::FirstRecipient() const
{
    const auto& to = msMessage1.Recipients();
    return to.Count() > 0 ? to.Items(0).Address() : "";
}

// In a flush's session the mail the server took may be an earlier entry's
// than the one being sent: the oldest awaited one.
void RequestPipeline::msSMTP1MailSent()
{
    if (SideMessageMode) return;
    ++RequestCount;
    ++mailsThisConnection_;
    Awaited sent{RequestedUrl, FirstRecipient()};
    const bool queued = !awaited_.empty();
    if (queued) {
        sent = std::move(awaited_.front());
        awaited_.pop_front();
    }
    mailAccepted_ = awaited_.empty();
    JournalSentEntry(sent, queued);
    lstHistory.ScrollToTop();
    SmtpStep("Sent", 100);
    if (!flushOwnsProgress_) FreeProgress();
}

// In a flush's session a mail whose end was held back was refused when the
// next one's answers came: its entry stays queued, the flush goes on, and
// the refusal is reported when the flush ends.
void RequestPipeline::msSMTP1MailRefused(const std::string& reply)
{
    WriteDebugLog(reply);
    if (awaited_.empty()) return;
    refusedMails_.push_back({awaited_.front().url, reply});
    awaited_.pop_front();
}
