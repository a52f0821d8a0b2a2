// Which of the requests sent in one session have their whole reply, from
// what the fetches made while waiting brought: the progress shown while
// the session waits, and the requests still without a reply when it ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "mail/sent_requests.h"
#include "replies/fetched_replies.h"

// What "Send and Wait for Replies" does, as the user set it.
struct ReplyWaitSettings {
    int Minutes = 10;             // the longest wait
    bool AfterTimerSend = false;  // the timer's flush on an active connection waits too
    std::string DialEntry;        // the dial-up entry dialled when no connection is up; empty: none
};
inline constexpr int kMaxWaitMinutes = 24 * 60;
// Whether a wait of so many minutes can be set: 1 to kMaxWaitMinutes.
inline bool IsWaitMinutes(int minutes) { return minutes >= 1 && minutes <= kMaxWaitMinutes; }

class ReplyWait {
public:
    struct Awaited {
        SentRequest request;
        RequestReplies replies;
    };

    // The requests in the order they were sent; one sent twice counts once.
    explicit ReplyWait(const std::vector<SentRequest>& requests);

    // What one fetch brought. A request once complete stays complete.
    void Take(const FetchedRepliesReport& report);

    std::size_t Count() const { return awaited_.size(); }
    std::size_t WaitingCount() const;
    bool AllComplete() const { return WaitingCount() == 0; }
    // The requests without their whole reply, in the order sent.
    std::vector<Awaited> Waiting() const;
    const std::vector<Awaited>& All() const { return awaited_; }

private:
    std::vector<Awaited> awaited_;
};

// Adds what one fetch of a session brought to what the session brought: a
// request once complete stays complete; the waiting lines are left for the
// caller (FetchedReplies::StillWaiting).
void AddFetchReport(FetchedRepliesReport& session, FetchedRepliesReport fetch);

// "Waiting for 4 of 10 replies (2:30 left)": minutes and seconds left,
// rounded up, hours beside them from an hour on ("1:05:00 left").
std::string WaitProgressText(const ReplyWait& wait, std::chrono::steady_clock::duration left);
// For the report, a line for each request still waiting: "URL: no reply
// yet", or "URL: 3 of 12 parts here" for a split file half here.
std::vector<std::string> MissingReplyLines(const ReplyWait& wait);
