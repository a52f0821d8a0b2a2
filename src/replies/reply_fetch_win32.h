// One fetch of the gateways' replies: the mailbox is read over IMAP, each
// new reply is handed to the fetched replies (parts kept, files decoded,
// pages saved, error replies collected), and the mails taken are
// remembered so that no later fetch reads them again.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "replies/fetched_replies.h"
#include "replies/imap_session.h"
#include "replies/incoming_mail_settings.h"
#include "replies/reply_wait.h"

// After its first look the fetch keeps the session open and waits for the
// replies to these requests, each fetched and decoded as it comes.
struct ReplyFetchWait {
    std::vector<SentRequest> Requests;
    std::chrono::seconds Limit = std::chrono::minutes(10);
};

struct ReplyFetchJob {
    IncomingMailSettings Mail;  // the login already resolved
    std::string TrustedAuthorityFile;
    std::vector<std::string> Senders;  // the gateways' addresses
    std::string ProgramDir;            // ends with the folder separator
    std::string SessionLogFile;        // empty: none
    int TimeOut = 60;                  // seconds, for each wait
    int DaysBack = 30;                 // replies older than this are not looked for
    std::optional<ReplyFetchWait> Wait;
};

struct ReplyFetchEvents {
    // What is happening, and how far along (0 to 100).
    std::function<void(const std::string& status, int percent)> Status;
    // Lines for the debug log.
    std::function<void(const std::string& line)> Log;
    // Given a function that stops the fetch while the mailbox is being
    // read (while it waits: stops the wait, logging out), and an empty one
    // when that is over.
    std::function<void(std::function<void()> cancel)> Cancellable;
};

struct ReplyFetchOutcome {
    ImapCheckResult Counts;
    FetchedRepliesReport Report;
    // Why the fetch ended early; empty when it went through. What it
    // handled before is in the report and remembered.
    std::string Failure;
    // What the user can do about a failure on the way to the mailbox.
    std::string NextStep;
    // The user stopped the fetch: no failure to tell.
    bool Canceled = false;
    // Of a fetch that waited: the requests awaited, those still without
    // their whole reply (MissingReplyLines), and how long it waited.
    std::size_t Awaited = 0;
    std::vector<std::string> Missing;
    std::size_t Came() const { return Awaited - Missing.size(); }
    std::chrono::seconds Waited{0};
    bool Stopped = false;  // the user stopped the wait
};

// The file of handled mails and the folder of waiting parts.
inline constexpr const char* kHandledUidsFile = "Replies.Dat";
inline constexpr const char* kPartsFolder = "parts";
// Held while a fetch uses them.
inline constexpr const char* kFetchLockFile = "Replies.Lck";

ReplyFetchOutcome FetchReplies(const ReplyFetchJob& job, const ReplyFetchEvents& events);
