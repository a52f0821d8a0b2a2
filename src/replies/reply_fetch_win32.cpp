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
    Say(events, "Connecting to " + job.Mail.Server, 0);
    try {
        TmsIMAP imap;
        SetUp(imap, job);
        if (events.Cancellable) events.Cancellable([&imap] { imap.Cancel(); });
        const ScopeExit over([&events] {
            if (events.Cancellable) events.Cancellable({});
        });
        outcome.Counts =
            imap.CheckReplies(CheckFor(job, events, handOff, total, done, tooLarge, screen, handed), store);
    } catch (const ECanceledError& e) {
        outcome.Failure = e.what();
        outcome.Canceled = true;
    } catch (const std::exception& e) {
        outcome.Failure = e.what();
        outcome.NextStep = FetchFailureStep(outcome.Failure, job.Mail);
    }
    handOff.Drain();
    ForgetUnstored(store, handed.unstored);
    // What was taken is remembered even when the fetch broke off.
    Say(events, "Decoding", 100);
    outcome.Report = replies.Finish();
    outcome.Report.problems.insert(outcome.Report.problems.end(), tooLarge.begin(), tooLarge.end());
    const auto strangers = screen.StrangerLines();
    outcome.Report.notes.insert(outcome.Report.notes.end(), strangers.begin(), strangers.end());
    if (const std::size_t junk = outcome.Counts.fetchedFromJunk)
        outcome.Report.notes.push_back(std::to_string(junk) + (junk == 1 ? " reply was" : " replies were") +
                                       " in your Junk folder: mark the gateway as a safe sender");
    if (outcome.Counts.capped)
        outcome.Report.notes.push_back("The mailbox holds more replies than one fetch reads: the newest " +
                                       std::to_string(ImapSession::kMostFound) + " were looked at");
    try {
        SaveHandledUids(storePath, store);
    } catch (const std::exception& e) {
        outcome.Report.problems.push_back(std::string("The list of mails read could not be saved: ") + e.what());
    }
    for (const auto& line : outcome.Report.logLines) Log(events, line);
    return outcome;
}
