// The IMAP client's dialogue over an abstract channel, so that it runs on a
// real socket and on a scripted one alike: the greeting and CAPABILITY,
// STARTTLS, the login (only ever under TLS), COMPRESS DEFLATE where the
// server takes it, EXAMINE INBOX (nothing is changed or deleted on the
// server), the search for replies, the fetch of new mails, the wait for new
// mail (IDLE, or NOOP where the server has no IDLE), LOGOUT. Commands
// that do not depend on each other's answers go out together, so a link
// with a long round trip waits as few times as it can. Every wait is the
// channel's, with its time-out; every failure raises EImapError (or the
// channel's own error).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <memory>
#include <optional>

#include "replies/handled_uids.h"
#include "replies/imap_commands.h"
#include "replies/imap_deflate.h"
#include "replies/imap_response.h"

// What the dialogue needs from a connection.
class ImapChannel : public ImapByteSource {
public:
    // Sends one line; the channel adds CR LF.
    virtual void SendLine(const std::string& line) = 0;
    // Sends a line that holds a secret; the session log shows `logged`.
    virtual void SendSecretLine(const std::string& line, const std::string& logged)
    {
        (void)logged;
        SendLine(line);
    }
    // Sends the lines in one write (pipelined commands); the session log
    // shows `logged`, one for each line.
    virtual void SendLines(const std::vector<std::string>& lines, const std::vector<std::string>& logged)
    {
        for (std::size_t i = 0; i < lines.size(); ++i) SendSecretLine(lines[i], logged[i]);
    }
    // Whether the channel can send bytes as they are (compressed ones).
    virtual bool SendsBytes() const { return false; }
    // Sends `bytes` as they are, logging nothing.
    virtual void SendBytes(const std::string& bytes);
    // The session log gets a line the client sent (compressed, so the
    // channel cannot show it itself) or a note such as "(compression started)".
    virtual void LogSent(const std::string& line) { (void)line; }
    // Turns the connection into a TLS connection to `host` (the name its
    // certificate must carry). A channel without TLS refuses.
    virtual void StartTls(const std::string& host);
    virtual bool Secure() const { return false; }
    // The greeting is awaited (true) or has come (false): a server that
    // sends nothing is most likely waiting for TLS, so the wait may be short.
    virtual void AwaitingGreeting(bool awaiting) { (void)awaiting; }
    // A line the server sent, for the session log: literals are shown as
    // their size, never as their bytes.
    virtual void LogReceived(const std::string& line) { (void)line; }
    // Waits at most `time` for bytes to read: false when none came. It may
    // end early (to let a stop be seen). A channel that cannot tell says
    // true, and its next read waits as reads always do.
    virtual bool WaitForBytes(std::chrono::milliseconds time)
    {
        (void)time;
        return true;
    }
};

enum class ImapSecurity { StartTls, Tls };

struct ImapAccount {
    std::string Host;  // the server's name, for its certificate
    ImapSecurity Security = ImapSecurity::StartTls;
    std::string UserName;
    std::string Password;
};

struct ImapMailboxState {
    std::uint32_t uidValidity = 0;
    std::uint32_t exists = 0;
    std::uint32_t recent = 0;
};

// How a wait for new mail ended.
enum class ImapWaitEnd { NewMail, TimeUp, Stopped };

struct ImapWait {
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    std::chrono::steady_clock::duration limit = std::chrono::minutes(10);
    // Asked between short waits (a second at most): true ends the wait.
    std::function<bool()> stop;
    // The time; steady_clock::now when empty.
    Clock clock;
    // What the server may send while the client waits: responses in all
    // (a flood ends the wait with an error), and the bytes of a literal.
    std::size_t maxResponses = 10000;
    std::uint64_t maxLiteral = 64 * 1024;
};

// What a check makes of a mail from its header fields, before its text:
// fetch it, or take it as handled without fetching it.
enum class MailVerdict { Fetch, Skip };

class ImapSession {
public:
    using MailHandler = std::function<void(std::uint32_t uid, std::string mail)>;
    using SizeHandler = std::function<void(std::uint32_t uid, std::uint64_t size)>;
    using HeaderJudge = std::function<MailVerdict(std::uint32_t uid, const std::string& header)>;
    // A search answer holds at most the newest this many UIDs.
    static constexpr std::size_t kMostFound = 5000;

    ImapSession(ImapChannel& channel, ImapAccount account, ImapLimits limits = {});

    // The greeting, CAPABILITY, STARTTLS (or TLS from the first byte) and the login.
    void Open();
    ImapMailboxState ExamineInbox();
    // Opens a mailbox read-only, as EXAMINE INBOX does.
    ImapMailboxState Examine(const std::string& mailbox);
    // The mailbox where the server files junk mail: the one marked \Junk,
    // else one named Junk, Spam or Junk E-mail; empty when there is none.
    std::string FindJunkMailbox();
    // The UIDs of the mails from any of `addresses` since the day, in
    // order: the newest kMostFound of them, `capped` set when there were more.
    std::vector<std::uint32_t> SearchFrom(const std::vector<std::string>& addresses, const ImapDate& since,
                                          bool* capped = nullptr);
    // The sizes and reply fields of the mails first: a mail larger than
    // `maxBytes` goes to `tooLarge` and is not fetched, nor is one that
    // `judge` skips; the others are fetched and handed to `mail` one at a
    // time, as each arrives.
    void FetchMails(const std::vector<std::uint32_t>& uids, std::uint64_t maxBytes, const HeaderJudge& judge,
                    const MailHandler& mail, const SizeHandler& tooLarge, std::uint64_t slowBytesPerSecond = 0);
    // Waits in the mailbox open now (examined) until the server reports
    // mails the last look did not see (EXISTS beyond the count at the
    // EXAMINE or the last search, less the EXPUNGEs of mails it counted) or
    // more recent ones than when the wait began (RECENT), or the limit or a
    // stop ends the wait. Mail announced before the wait (during a fetch)
    // ends it at once.
    // IDLE where the server offers it, renewed before the server's 30
    // minutes pass; else a NOOP every 30 seconds. Every end leaves the
    // session ready for the next command (IDLE ended by DONE and its
    // answer); a BYE, a closed connection or a flood raise.
    ImapWaitEnd WaitForNewMail(const ImapWait& wait);
    // The mails of the open mailbox as the server last counted them: its
    // EXISTS, less its EXPUNGEs since.
    std::uint32_t Exists() const { return mailbox_.exists; }
    // Of them, the ones the last look (EXAMINE or search) saw.
    std::uint32_t Seen() const { return seen_; }
    // Sends LOGOUT without waiting for its answer: the connection closes next.
    void Logout();
    // Opens the mailbox read-only and, without waiting in between, searches
    // it for the senders' mails since the day (when there are senders) and
    // lists the mailboxes (when `list` is set): one round trip for all three.
    struct Survey {
        ImapMailboxState box;
        std::vector<std::uint32_t> found;
        bool capped = false;
        std::string junk;  // FindJunkMailbox's answer, when listed
    };
    Survey ExamineAndSearch(const std::string& mailbox, const std::vector<std::string>& addresses,
                            const ImapDate& since, bool list);
    // The same survey, without the list, sent with the last fetch of the
    // mailbox open now (FetchMails' texts): `survey` is filled once that
    // fetch is done.
    void ExamineAndSearchAfterFetch(const std::string& mailbox, const std::vector<std::string>& addresses,
                                    const ImapDate& since, Survey& survey);

    bool Offers(std::string_view capability) const;
    // The session's bytes are compressed from here on.
    bool Compressed() const { return deflate_ != nullptr; }
    // From now on, the session ends by `seconds` from now at the latest.
    void SetDeadline(std::chrono::seconds seconds) { reader_.SetDeadline(std::chrono::steady_clock::now() + seconds); }
    // Leaves the session that much longer.
    void ExtendDeadline(std::chrono::seconds seconds);

    using Untagged = std::function<void(ImapResponse&)>;

private:
    // Sends the command and reads to its tagged answer; untagged responses
    // go to `untagged`. A refusal raises EImapError naming `what`.
    ImapResponse Run(const ImapCommand& command, const std::string& what, const Untagged& untagged = {});
    // Sends the first line of each command in one write: every command but
    // the last must be a single line, as no "+" is awaited between them.
    void Send(const std::vector<const ImapCommand*>& commands);
    // Reads to the command's tagged answer, sending its further lines at each "+".
    ImapResponse Await(const ImapCommand& command, const std::string& what, const Untagged& untagged = {});
    // The tagged answer, whatever it says.
    ImapResponse Answer(const ImapCommand& command, const Untagged& untagged);
    void SendPart(const ImapCommand& command, std::size_t part);
    void Compress(const ImapCommand& command);
    // Starts the deflate layer when the server took COMPRESS.
    void TakeCompressAnswer(const ImapCommand& command);
    void SendText(const std::vector<std::string>& lines, const std::vector<std::string>& logged);
    ImapCommand SearchCommand(const std::vector<std::string>& addresses, const ImapDate& since);
    ImapCommand ExamineCommand(const std::string& mailbox);
    struct Step {
        ImapCommand command;
        std::string what;
        Untagged untagged;
        std::function<void()> answered;  // checks the answer before the next is read
    };
    // Sends the commands together (and the steps kept for after the fetch,
    // `withAfterFetch`) and awaits each answer in turn.
    void RunPipelined(std::vector<Step> steps, bool withAfterFetch = false);
    // Reads to the answers of all the commands sent together.
    void AwaitAll(std::vector<const Step*> pending);
    std::vector<Step> SurveySteps(const std::string& mailbox, const std::vector<std::string>& addresses,
                                  const ImapDate& since, bool list, Survey& survey);
    void TakeUntagged(ImapResponse& response, const Untagged& untagged);
    void NoteCapabilities(const ImapResponse& response);
    void Greeting();
    void StartTls();
    void Login();
    std::vector<std::uint32_t> FetchSummaries(const std::vector<std::uint32_t>& uids, std::uint64_t maxBytes,
                                              const HeaderJudge& judge, const SizeHandler& tooLarge,
                                              std::uint64_t& wantedBytes);
    // The mailbox's counts, from every command's untagged data.
    void TrackMailbox(const ImapResponse& response);
    void Examining();
    void Examined();

    using TimePoint = std::chrono::steady_clock::time_point;
    struct Waiting {
        const ImapWait& wait;
        ImapWait::Clock clock;
        TimePoint end;  // of the limit
        std::uint32_t recentBefore = 0;
        std::size_t responses = 0;
        TimePoint Now() const { return clock(); }
    };
    ImapWaitEnd Wait(Waiting& waiting);
    // Why the wait is to end now, if it is.
    std::optional<ImapWaitEnd> Due(const Waiting& waiting) const;
    // IDLE until an end; none when the server refused IDLE.
    std::optional<ImapWaitEnd> WaitIdling(Waiting& waiting);
    // One IDLE to its answer: why it ended, none when it is to be renewed;
    // `refused` set when the server refused it.
    std::optional<ImapWaitEnd> IdleOnce(Waiting& waiting, bool& refused);
    ImapWaitEnd WaitPolling(Waiting& waiting);
    // The next response, or none when `until` or a short wait passed with no byte.
    std::optional<ImapResponse> NextWhileWaiting(const Waiting& waiting, TimePoint until);
    void CountWhileWaiting(Waiting& waiting);
    // Before each read while waiting: bytes come by the guard's end, or the
    // server stopped in the middle of a response.
    void AwaitBytes();

    ImapChannel& channel_;
    ImapAccount account_;
    std::unique_ptr<ImapDeflate> deflate_;
    // The session's bytes: the channel's own (raw), each read bounded by
    // the guard while waiting; or what the reader reads, the raw bytes
    // inflated once compression started.
    class SessionSource : public ImapByteSource {
    public:
        SessionSource(ImapSession& session, bool raw) : session_(session), raw_(raw) {}
        std::size_t Receive(char* buffer, std::size_t size) override;

    private:
        ImapSession& session_;
        bool raw_;
    };
    SessionSource raw_{*this, true};
    SessionSource source_{*this, false};
    struct Guard {
        ImapWait::Clock clock;
        TimePoint end;
    };
    std::optional<Guard> guard_;
    std::unique_ptr<InflatingSource> inflating_;
    ImapResponseReader reader_;
    ImapCommands commands_;
    std::vector<std::string> capabilities_;
    std::function<std::vector<Step>()> afterFetch_;
    ImapMailboxState mailbox_;
    std::uint32_t seen_ = 0;
    bool examined_ = false;  // a mailbox is open to wait in
    bool preauthenticated_ = false;
    bool loggingOut_ = false;
};

// One check of the inbox for replies.
struct ImapCheck {
    std::string MailboxKey;              // names the mailbox in the store of handled UIDs
    std::vector<std::string> Senders;    // the gateways' addresses
    ImapDate Since;
    std::uint64_t MaxMailBytes = 10 * 1024 * 1024;
    // The whole check ends within this time, plus what the mails it fetches
    // need at SlowBytesPerSecond.
    std::chrono::seconds Deadline{300};
    std::uint64_t SlowBytesPerSecond = 2000;
    // How many mails the check is about to fetch, before the first.
    std::function<void(std::size_t count)> OnFetching;
    // Whether to fetch a mail, from its reply fields; none fetches every mail.
    ImapSession::HeaderJudge OnHeader;
    ImapSession::MailHandler OnMail;
    // A mail over the size cap; it is not fetched.
    ImapSession::SizeHandler OnTooLarge;
    // Also look, read-only and by the same rules, in the junk mailbox.
    bool LookInJunk = false;
    // Before the mails of each mailbox: its key in the store and UIDVALIDITY.
    std::function<void(const std::string& key, std::uint32_t uidValidity)> OnMailbox;
};

struct ImapCheckResult {
    std::size_t found = 0;    // mails from the senders since the day
    std::size_t fetched = 0;
    std::size_t tooLarge = 0;
    std::size_t skipped = 0;  // taken as handled from their reply fields
    bool capped = false;      // the search found more than ImapSession::kMostFound
    std::string junkKey;      // the store's key of the junk mailbox, when it was looked in
    std::size_t fetchedFromJunk = 0;
    // How a wait for more replies ended before every reply came (TimeUp,
    // Stopped); none when no wait was asked or nothing was left to wait for.
    std::optional<ImapWaitEnd> waitEnd;
};

// A check that, after its first look, keeps the session open and waits in
// the inbox for the replies still to come.
struct ImapReplyWait {
    // Its limit counts from the end of the first look.
    ImapWait wait;
    // Asked after each look: true once nothing more is awaited.
    std::function<bool()> allHere;
};

// Opens the session, looks for the senders' mails, fetches those the store
// does not hold yet, waits for more as `wait` says (when given: each new
// mail in the inbox brings another search and fetch) and logs out. Each mail handed over, and each one too
// large, is added to the store as soon as its handler returns, so a check
// that fails half-way keeps what it got.
ImapCheckResult CheckInbox(ImapSession& session, const ImapCheck& check, HandledUids& store,
                           const ImapReplyWait* wait = nullptr);
