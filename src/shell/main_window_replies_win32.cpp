// Fetching the gateways' replies from the user's mailbox: at once from the
// General page, or by the timer while a connection is up. A fetch and a
// send never run together: each waits for the other to end.
#include "base/scope_guard.h"
#include "base/text_util.h"
#include "mail/line_session_win32.h"
#include "mail/mail_text.h"
#include "forms/dialogs_win32.h"
#include "replies/fetch_failure.h"
#include "replies/reply_fetch_win32.h"
#include "requests/request_rules.h"
#include "base/debug_log.h"
#include "shell/globals.h"
#include "base/help.h"
#include "shell/main_window_win32.h"

namespace {

// The problems of one fetch as the text of one dialog.
std::string ProblemsText(const ReplyFetchOutcome& outcome) { return ReportText(outcome.Report); }

}  // namespace

void TfrmProps::btnFetchRepliesClick()
{
    FetchReplies(true);
}

bool TfrmProps::FetchReplies(bool asked, std::optional<ReplyFetchWait> wait)
{
    if (!IncomingMail.Configured() || fetching_) return false;
    if (SendBusy()) {
        if (asked) ShowMessageBox("A request is being sent: fetch the replies when it is done", mbkExclamation, MB_OK);
        return false;
    }
    // The report comes when the fetch is over: its dialog holds up no send.
    ReportFetch(RunFetch(asked, std::move(wait)), asked);
    return true;
}

ReplyFetchOutcome TfrmProps::RunFetch(bool asked, std::optional<ReplyFetchWait> wait)
{
    fetching_ = true;
    UpdateControlStates();
    const ScopeExit done([this] {
        fetching_ = false;
        requests_.FreeProgress();
        UpdateControlStates();
        requests_.SendEnded();
    });
    ReplyFetchJob job;
    job.Mail = WithLogin(IncomingMail, Smtp);
    job.TrustedAuthorityFile = Smtp.TrustedAuthorityFile;
    job.Senders = GatewaysInUse({cboHTTPServersPages.Text(), cboHTTPServersBinary.Text(), cboFTPservers.Text()},
                                lstHistory.Items(), lstHot.Items());
    job.ProgramDir = ProgramDir;
    job.SessionLogFile = ProgramDir + "IMAP.LOG";
    job.TimeOut = msSMTP1.TimeOut;
    job.Wait = std::move(wait);
    // A balloon of the last fetch would stand beside this one's message.
    TaskIcon1.ShowBalloon("", "");
    requests_.OpenProgress();
    ReplyFetchEvents events;
    const char* stop = job.Wait ? "Stop" : "Cancel";
    events.Cancellable = [this, stop](std::function<void()> cancel) {
        if (TfrmProgress* progress = requests_.Progress()) progress->ShowCancel(std::move(cancel), stop);
    };
    events.Status = [this](const std::string& status, int percent) {
        TfrmProgress* progress = requests_.Progress();
        if (!progress) return;
        const bool wider = status.size() > progress->Label1.Text().size();
        progress->Label1.SetText(status);
        if (wider) progress->Layout();
        progress->SetPosition(percent);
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
    if (outcome.Awaited > 0)
        WriteDebugLog("Waited " + DurationText(outcome.Waited) + " for replies: " +
                      std::to_string(outcome.Came()) + " of " +
                      std::to_string(outcome.Awaited) + " came" + (outcome.Stopped ? " (stopped)" : ""));
    const std::string arrived = ArrivedText(outcome.Report);
    if (!arrived.empty()) TaskIcon1.ShowBalloon("Quillo", arrived);
    std::string text = ProblemsText(outcome);
    if (!outcome.Missing.empty()) {
        std::string missing = "Still without a reply (the next fetch looks for them again):";
        for (const auto& line : outcome.Missing) missing += "\r\n" + line;
        // The timer's wait tells the log; the user asked for this one.
        if (asked) text = missing + (text.empty() ? "" : "\r\n\r\n" + text);
        else WriteDebugLog(mstext::OneLine(missing));
    }
    // A failed timer fetch is tried again at the next interval: the log has it.
    const bool failed = !outcome.Failure.empty() && !outcome.Canceled && asked;
    if (failed) {
        // A wait cut off keeps what came before: the user should know it did.
        std::string kept;
        if (outcome.Awaited > 0)
            kept = "\r\n\r\nWhat came before is kept: " +
                   std::to_string(outcome.Came()) + " of " +
                   std::to_string(outcome.Awaited) + (outcome.Awaited == 1 ? " reply." : " replies.");
        text = FetchFailureText(outcome.Failure, outcome.NextStep) + kept + (text.empty() ? "" : "\r\n\r\n" + text);
    }
    if (!text.empty()) MessageDlg(text, failed ? mtError : mtInformation, mbOK | mbHelp, hcFetchMessages);
    else if (asked && !outcome.Canceled && outcome.Report.written.empty())
        ShowBriefMessage(arrived.empty() ? "No new replies" : arrived);
}

void TfrmProps::btnSendAndWaitClick()
{
    if (requests_.RefusedWhileBusy()) return;
    std::optional<LineSession> line;
    try {
        line.emplace(agRas1, ReplyWaiting.DialEntry, WriteDebugLog);
    } catch (const std::exception& e) {
        ReportErrorDlg("Request Failed", "The dial-up connection " + ReplyWaiting.DialEntry +
                                             " could not be made: " + e.what(), hcFailedRequest);
        return;
    }
    FlushQueue();
    WaitForFlushReplies(true);
    UpdateControlStates();
}

void TfrmProps::WaitForFlushReplies(bool asked)
{
    // Only what the server took: an entry still queued was not sent.
    std::vector<SentRequest> awaited;
    for (SentRequest& request : requests_.TakeStamped())
        if (QueueIndexOf(request.url, lstQueue.Items()) < 0) awaited.push_back(std::move(request));
    if (awaited.empty() || !IncomingMail.Configured()) return;
    WriteDebugLog("Waiting for replies to " + std::to_string(awaited.size()) +
                  (awaited.size() == 1 ? " request" : " requests") + ", up to " +
                  std::to_string(ReplyWaiting.Minutes) + (ReplyWaiting.Minutes == 1 ? " minute" : " minutes"));
    FetchReplies(asked, ReplyFetchWait{std::move(awaited), std::chrono::minutes(ReplyWaiting.Minutes)});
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
