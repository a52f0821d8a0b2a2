// Fetching the gateways' replies from the user's mailbox: at once from the
// General page, or by the timer while a connection is up. A fetch and a
// send never run together: each waits for the other to end.
#include "base/scope_guard.h"
#include "forms/dialogs_win32.h"
#include "replies/fetch_failure.h"
#include "replies/reply_fetch_win32.h"
#include "requests/request_rules.h"
#include "shell/debug_log.h"
#include "shell/globals.h"
#include "shell/help.h"
#include "shell/main_window_win32.h"

namespace {

// The problems of one fetch as the text of one dialog.
std::string ProblemsText(const ReplyFetchOutcome& outcome) { return ReportText(outcome.Report); }

}  // namespace

void TfrmProps::btnFetchRepliesClick()
{
    FetchReplies(true);
}

bool TfrmProps::FetchReplies(bool asked)
{
    if (!IncomingMail.Configured() || fetching_) return false;
    if (SendBusy()) {
        if (asked) ShowMessageBox("A request is being sent: fetch the replies when it is done", mbkExclamation, MB_OK);
        return false;
    }
    // The report comes when the fetch is over: its dialog holds up no send.
    ReportFetch(RunFetch(asked), asked);
    return true;
}

ReplyFetchOutcome TfrmProps::RunFetch(bool asked)
{
    fetching_ = true;
    UpdateControlStates();
    const ScopeExit done([this] {
        fetching_ = false;
        FreeProgress();
        UpdateControlStates();
        SendEnded();
    });
    ReplyFetchJob job;
    job.Mail = WithLogin(IncomingMail, Smtp);
    job.TrustedAuthorityFile = Smtp.TrustedAuthorityFile;
    job.Senders = GatewaysInUse({cboHTTPServersPages.Text(), cboHTTPServersBinary.Text(), cboFTPservers.Text()},
                                lstHistory.Items(), lstHot.Items());
    job.ProgramDir = ProgramDir;
    job.SessionLogFile = ProgramDir + "IMAP.LOG";
    job.TimeOut = msSMTP1.TimeOut;
    // A balloon of the last fetch would stand beside this one's message.
    TaskIcon1.ShowBalloon("", "");
    progress_ = std::make_unique<TfrmProgress>();
    progress_->Create();
    progress_->Show();
    ReplyFetchEvents events;
    events.Cancellable = [this](std::function<void()> cancel) {
        if (progress_) progress_->ShowCancel(std::move(cancel));
    };
    events.Status = [this](const std::string& status, int percent) {
        if (!progress_) return;
        progress_->Label1.SetText(status);
        progress_->SetPosition(percent);
    };
    events.Log = [](const std::string& line) { WriteDebugLog(line); };
    WriteDebugLog("Fetching replies from " + job.Mail.Server + (asked ? "" : " (timer)"));
    return ::FetchReplies(job, events);
}

void TfrmProps::ReportFetch(const ReplyFetchOutcome& outcome, bool asked)
{
    WriteDebugLog("Replies: " + std::to_string(outcome.Counts.found) + " found, " +
                  std::to_string(outcome.Counts.fetched) + " read" +
                  (outcome.Failure.empty() ? "" : ", then: " + outcome.Failure));
    const std::string arrived = ArrivedText(outcome.Report);
    if (!arrived.empty()) TaskIcon1.ShowBalloon("Quillo", arrived);
    std::string text = ProblemsText(outcome);
    // A failed timer fetch is tried again at the next interval: the log has it.
    const bool failed = !outcome.Failure.empty() && !outcome.Canceled && asked;
    if (failed)
        text = FetchFailureText(outcome.Failure, outcome.NextStep) + (text.empty() ? "" : "\r\n\r\n" + text);
    if (!text.empty()) MessageDlg(text, failed ? mtError : mtInformation, mbOK | mbHelp, hcFetchMessages);
    else if (asked && !outcome.Canceled && outcome.Report.written.empty())
        ShowBriefMessage(arrived.empty() ? "No new replies" : arrived);
}

void TfrmProps::FetchRepliesAutomatically()
{
    if (!IncomingMail.Configured() || IncomingMail.CheckMinutes <= 0 || fetching_ || SendBusy()) return;
    const DWORD interval = static_cast<DWORD>(IncomingMail.CheckMinutes) * 60 * 1000;
    if (lastAutoFetch_ != 0 && GetTickCount() - lastAutoFetch_ < interval) return;
    if (!DialUpActive()) return;
    lastAutoFetch_ = GetTickCount() | 1;  // never 0, which means "not yet"
    FetchReplies(false);
}
