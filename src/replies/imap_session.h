// The IMAP client's dialogue over an abstract channel, so that it runs on a
// real socket and on a scripted one alike: the greeting and CAPABILITY,
// STARTTLS, the login (only ever under TLS), EXAMINE INBOX (nothing is
// changed or deleted on the server), the search for replies, the fetch of
// new mails one at a time, LOGOUT. Every wait is the channel's, with its
// time-out; every failure raises EImapError (or the channel's own error).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "replies/handled_uids.h"
#include "replies/imap_commands.h"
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
    void Logout();

    bool Offers(std::string_view capability) const;
    // From now on, the session ends by `seconds` from now at the latest.
    void SetDeadline(std::chrono::seconds seconds) { reader_.SetDeadline(std::chrono::steady_clock::now() + seconds); }
    // Leaves the session that much longer.
    void ExtendDeadline(std::chrono::seconds seconds);

private:
    using Untagged = std::function<void(ImapResponse&)>;
    // Sends the command and reads to its tagged answer; untagged responses
    // go to `untagged`. A refusal raises EImapError naming `what`.
    ImapResponse Run(const ImapCommand& command, const std::string& what, const Untagged& untagged = {});
    void SendPart(const ImapCommand& command, std::size_t part);
    void TakeUntagged(ImapResponse& response, const Untagged& untagged);
    void NoteCapabilities(const ImapResponse& response);
    void Greeting();
    void StartTls();
    void Login();
    std::vector<std::uint32_t> FetchSummaries(const std::vector<std::uint32_t>& uids, std::uint64_t maxBytes,
                                              const HeaderJudge& judge, const SizeHandler& tooLarge,
                                              std::uint64_t& wantedBytes);

    ImapChannel& channel_;
    ImapAccount account_;
    ImapResponseReader reader_;
    ImapCommands commands_;
    std::vector<std::string> capabilities_;
    bool preauthenticated_ = false;
    bool loggingOut_ = false;
    bool byeSeen_ = false;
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
};

// Opens the session, looks for the senders' mails, fetches those the store
// does not hold yet and logs out. Each mail handed over, and each one too
// large, is added to the store as soon as its handler returns, so a check
// that fails half-way keeps what it got.
ImapCheckResult CheckInbox(ImapSession& session, const ImapCheck& check, HandledUids& store);
