#include "replies/reply_fetch_win32.h"

#include "replies/fetch_failure.h"

#include <algorithm>
#include <ctime>
#include <deque>
#include <exception>
#include <mutex>

#include "base/platform.h"
#include "base/scope_guard.h"
#include "replies/imap_client_win32.h"
#include "replies/mail_hand_off.h"
#include "replies/reply_screen.h"

namespace {

ImapDate DaysAgo(int days)
{
    const std::time_t then = std::time(nullptr) - static_cast<std::time_t>(days) * 24 * 60 * 60;
    std::tm local{};
    localtime_s(&local, &then);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

void Say(const ReplyFetchEvents& events, const std::string& status, int percent)
{
    if (events.Status) events.Status(status, percent);
}

void Log(const ReplyFetchEvents& events, const std::string& line)
{
    if (events.Log) events.Log(line);
}

void SetUp(TmsIMAP& imap, const ReplyFetchJob& job)
{
    imap.SetWinsockLoaded(true);
    imap.Server = job.Mail.Server;
    imap.DefaultPort = static_cast<std::uint16_t>(job.Mail.PortInUse());
    imap.ChosenPort = imap.DefaultPort;
    imap.TimeOut = job.TimeOut;
    imap.LogFileName = job.SessionLogFile;
    imap.TrustedAuthorityFile = job.TrustedAuthorityFile;
    imap.Account.Security = job.Mail.Security;
    imap.Account.UserName = job.Mail.UserName;
    imap.Account.Password = job.Mail.Password;
}

// The UIDs of the mails handed off, in order, and of those whose reply
// could not be stored: they are not remembered as read.
struct HandedUids {
    struct Mail {
        std::string key;  // the mailbox's, in the store
        std::uint32_t uidValidity = 0;
        std::uint32_t uid = 0;
    };
    std::mutex mutex;
    std::string key;  // of the mailbox being read
    std::uint32_t uidValidity = 0;
    std::deque<Mail> waiting;
    std::vector<Mail> unstored;

    void Handed(std::uint32_t uid)
    {
        const std::lock_guard lock(mutex);
        waiting.push_back({key, uidValidity, uid});
    }
    void Stored(bool stored)
    {
        const std::lock_guard lock(mutex);
        if (waiting.empty()) return;
        if (!stored) unstored.push_back(waiting.front());
        waiting.pop_front();
    }
};

// The mails, as they come, to the fetched replies; the status names each.
ImapCheck CheckFor(const ReplyFetchJob& job, const ReplyFetchEvents& events, MailHandOff& handOff, std::size_t& total,
                   std::size_t& done, std::vector<std::string>& tooLarge, ReplyScreen& screen, HandedUids& handed)
{
    ImapCheck check;
    check.MailboxKey = job.Mail.UserName + "@" + job.Mail.Server + ":" + std::to_string(job.Mail.PortInUse()) + " INBOX";
    check.Senders = job.Senders;
    check.Since = DaysAgo(job.DaysBack);
    check.OnFetching = [&](std::size_t count) {
        total = count;
        if (count > 0) Say(events, "Reading reply 1 of " + std::to_string(count), 0);
    };
    check.LookInJunk = true;
    check.OnMailbox = [&handed](const std::string& key, std::uint32_t uidValidity) {
        const std::lock_guard lock(handed.mutex);
        handed.key = key;
        handed.uidValidity = uidValidity;
    };
    check.OnHeader = [&screen](std::uint32_t, const std::string& header) {
        return screen.Judge(header) == ReplyScreen::Verdict::Take ? MailVerdict::Fetch : MailVerdict::Skip;
    };
    check.OnMail = [&](std::uint32_t uid, std::string mail) {
        handed.Handed(uid);
        handOff.Add(std::move(mail));
        ++done;
        const int percent = total ? static_cast<int>(done * 100 / total) : 100;
        const std::size_t next = std::min(done + 1, total);
        Say(events, "Reading reply " + std::to_string(next) + " of " + std::to_string(total), percent);
    };
    check.OnTooLarge = [&tooLarge](std::uint32_t, std::uint64_t size) {
        tooLarge.push_back("A mail of " + SizeText(size) + " was left on the server: it is larger than " +
                           SizeText(ImapCheck{}.MaxMailBytes));
    };
    return check;
}

// A mail whose reply could not be stored is read again at the next fetch.
void ForgetUnstored(HandledUids& store, const std::vector<HandedUids::Mail>& unstored)
{
    for (const auto& mail : unstored) store.Mailbox(mail.key, mail.uidValidity).Remove(mail.uid);
}

// What the check itself has to tell: mails too large, strangers' mails,
// replies found in the junk mailbox, a search cut short.
void AddCheckNotes(ReplyFetchOutcome& outcome, const std::vector<std::string>& tooLarge, const ReplyScreen& screen)
{
    outcome.Report.problems.insert(outcome.Report.problems.end(), tooLarge.begin(), tooLarge.end());
    const auto strangers = screen.StrangerLines();
    outcome.Report.notes.insert(outcome.Report.notes.end(), strangers.begin(), strangers.end());
    if (const std::size_t junk = outcome.Counts.fetchedFromJunk)
        outcome.Report.notes.push_back(std::to_string(junk) + (junk == 1 ? " reply was" : " replies were") +
                                       " in your Junk folder: mark the gateway as a safe sender");
    if (outcome.Counts.capped)
        outcome.Report.notes.push_back("The mailbox holds more replies than one fetch reads: the newest " +
                                       std::to_string(ImapSession::kMostFound) + " were looked at");
}

// The store as it is to be saved: without the mails whose reply could not
// be stored, so the next fetch reads them again.
HandledUids Saved(HandledUids store, const std::vector<HandedUids::Mail>& unstored)
{
    ForgetUnstored(store, unstored);
    return store;
}

// A fetch's state while it waits for replies: the progress shown, the stop.
class FetchWaiting {
public:
    FetchWaiting(const ReplyFetchWait& wait, const ReplyFetchEvents& events)
        : wait_(wait.Requests), limit_(wait.Limit), events_(events)
    {
    }
    ReplyWait& Replies() { return wait_; }
    // After each look: whether every reply is here; the wait's time
    // starts at the first.
    bool AllHere()
    {
        if (!waitStart_) waitStart_ = Clock::now();
        inWait_ = !wait_.AllComplete();
        if (inWait_) Show();
        return !inWait_ || stopped_;
    }
    // Asked at least every second while waiting.
    bool Stop()
    {
        Show();
        return stopped_;
    }
    // The stop button: while waiting, the wait ends at its next look;
    // while mails are fetched, the fetch is cancelled (what came is kept).
    void Press(const std::function<void()>& cancel)
    {
        stopped_ = true;
        if (!inWait_) cancel();
    }
    void Fetching() { inWait_ = false; }
    bool Stopped() const { return stopped_; }
    std::chrono::seconds Waited() const
    {
        return waitStart_ ? std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *waitStart_)
                          : std::chrono::seconds(0);
    }
    ImapReplyWait ForCheck()
    {
        ImapReplyWait check;
        check.wait.limit = limit_;
        check.wait.stop = [this] { return Stop(); };
        check.allHere = [this] { return AllHere(); };
        return check;
    }

private:
    using Clock = std::chrono::steady_clock;
    void Show()
    {
        const auto left = *waitStart_ + limit_ - Clock::now();
        const std::size_t came = wait_.Count() - wait_.WaitingCount();
        Say(events_, WaitProgressText(wait_, left), static_cast<int>(came * 100 / std::max<std::size_t>(1, wait_.Count())));
    }

    ReplyWait wait_;
    std::chrono::seconds limit_;
    const ReplyFetchEvents& events_;
    std::optional<Clock::time_point> waitStart_;
    bool inWait_ = false;
    bool stopped_ = false;
};

}  // namespace

ReplyFetchOutcome FetchReplies(const ReplyFetchJob& job, const ReplyFetchEvents& events)
{
    ReplyFetchOutcome outcome;
    // The parts folder, the list of mails read and the handled record are
    // used by one copy of the program at a time.
    const platform::FileLock lock(job.ProgramDir + kFetchLockFile);
    if (!lock.Held()) {
        outcome.Failure = "Another copy of Quillo is fetching replies now: fetch them when it is done";
        return outcome;
    }
    const std::string storePath = job.ProgramDir + kHandledUidsFile;
    HandledUids store;
    try {
        store = LoadHandledUids(storePath);
    } catch (const std::exception& e) {
        // Without the list every reply would be read again: nothing is fetched.
        outcome.Failure = std::string("The list of mails read cannot be read: ") + e.what();
        return outcome;
    }
    SentRequests requests;
    try {
        requests = SentRequests::Load(job.ProgramDir + kSentRequestsFile, std::time(nullptr));
    } catch (const std::exception& e) {
        // Without the record no mail can be told from a stranger's.
        outcome.Failure = std::string("The record of requests sent cannot be read: ") + e.what();
        return outcome;
    }
    FetchedReplies replies(job.ProgramDir + kPartsFolder, job.ProgramDir + "downloads",
                           [&events](const std::vector<std::string>& lines) {
                               for (const auto& line : lines) Log(events, line);
                           });
    replies.RequireRequests(requests);
    ReplyScreen screen(requests, [known = replies.HandledIds()](const std::string& id) { return known.contains(id); });
    HandedUids handed;
    // Each mail is stored while the next one comes.
    MailHandOff handOff([&replies, &handed](std::string mail) { handed.Stored(replies.AddMail(std::move(mail))); });
    std::size_t total = 0, done = 0;
    std::vector<std::string> tooLarge;
    std::optional<FetchWaiting> waiting;
    if (job.Wait) waiting.emplace(*job.Wait, events);
    // What the mails handed off so far brought: decoded, told in the log,
    // counted for the wait; their mails remembered on the disk.
    FetchedRepliesReport report;
    const auto takeRound = [&] {
        handOff.Drain();
        FetchedRepliesReport round = replies.Finish();
        for (const auto& line : round.logLines) Log(events, line);
        round.logLines.clear();
        if (waiting) waiting->Replies().Take(round);
        AddFetchReport(report, std::move(round));
    };
    Say(events, "Connecting to " + job.Mail.Server, 0);
    try {
        TmsIMAP imap;
        SetUp(imap, job);
        if (events.Cancellable)
            events.Cancellable([&imap, &waiting] {
                if (waiting) waiting->Press([&imap] { imap.Cancel(); });
                else imap.Cancel();
            });
        const ScopeExit over([&events] {
            if (events.Cancellable) events.Cancellable({});
        });
        ImapCheck check = CheckFor(job, events, handOff, total, done, tooLarge, screen, handed);
        std::optional<ImapReplyWait> wait;
        if (waiting) {
            wait = waiting->ForCheck();
            wait->allHere = [&, allHere = wait->allHere] {
                takeRound();
                // A checkpoint: a session cut off later fetches none of these
                // again. Should it fail, the save at the end reports it.
                try {
                    SaveHandledUids(storePath, Saved(store, handed.unstored));
                } catch (const std::exception&) {
                }
                return allHere();
            };
            check.OnFetching = [&waiting, onFetching = check.OnFetching](std::size_t count) {
                waiting->Fetching();
                onFetching(count);
            };
        }
        outcome.Counts = imap.CheckReplies(check, store, wait ? &*wait : nullptr);
    } catch (const ECanceledError& e) {
        outcome.Failure = e.what();
        outcome.Canceled = true;
    } catch (const std::exception& e) {
        outcome.Failure = e.what();
        outcome.NextStep = FetchFailureStep(outcome.Failure, job.Mail);
    }
    // What was taken is remembered even when the fetch broke off.
    Say(events, "Decoding", 100);
    takeRound();
    ForgetUnstored(store, handed.unstored);
    outcome.Report = std::move(report);
    outcome.Report.waiting = replies.StillWaiting();
    if (waiting) {
        outcome.Awaited = waiting->Replies().Count();
        outcome.Missing = MissingReplyLines(waiting->Replies());
        outcome.Waited = waiting->Waited();
        outcome.Stopped = waiting->Stopped();
    }
    AddCheckNotes(outcome, tooLarge, screen);
    try {
        SaveHandledUids(storePath, store);
    } catch (const std::exception& e) {
        outcome.Report.problems.push_back(std::string("The list of mails read could not be saved: ") + e.what());
    }
    return outcome;
}
