// What the gateway does for each sender and for all of them, counted in
// the shared state (the state folder under its lock, or Redis's atomic
// counters), so that parallel workers, runs and hosts count together: fetches and fetched bytes, mails and bytes sent, by the day
// (UTC) and the hour, and the notices that tell a sender of a limit. The
// limits hold before the work: a request is refused before its fetch, and
// the bytes a fetch may bring are reserved before it starts.
//
// A sender is counted by its mailbox, not by its spelling: tagged and
// differently written forms of one address share one allowance.
//
// The limits of one request are counted for that request: a notice it was
// to send stays its own until NoticeSent, so that a try killed before the
// notice went leaves it to the request's next try, not to nobody.
#pragma once

#include "gateway/gateway_config.h"
#include "gateway/request_mail.h"
#include "gateway/state_store.h"

#include <ctime>
#include <optional>
#include <string>

enum class LimitVerdict {
    Allowed,  // counted (or reserved)
    Notice,   // over a limit: the one notice of the period is reserved and is to be sent
    Silent,   // over a limit, and told before in this period, or the hour's notices are spent
};

// Which limit a sender hit, for its notice.
struct LimitHit {
    std::string What;      // "mails", "bytes" or "fetched bytes"
    long long Value = 0;   // the limit
    bool Hourly = false;   // counted by the hour, else by the day (UTC)
    bool Overall = false;  // of all senders together
};

struct LimitDecision {
    LimitVerdict Verdict = LimitVerdict::Allowed;
    LimitHit Hit;                // for Notice
    std::size_t FetchBytes = 0;  // BeforeWork: the bytes reserved for the fetch
    bool Counted = false;        // BeforeWork: an earlier try's mails were counted; count nothing more
};

// The counts the limits are checked against, of one sender or of all.
struct LimitCounts {
    long long Mails = 0, HourMails = 0, Bytes = 0, FetchBytes = 0;
};

// The first limit that `mails` more mails of `bytes` bytes would pass;
// with `fetching`, also one whose fetch allowance is spent.
std::optional<LimitHit> FirstPassedLimit(const GatewayLimits& limits, const LimitCounts& one, const LimitCounts& all,
                                         long long mails, long long bytes, bool fetching);

// What a notice of a limit is kept under: the hour's or the day's.
long long LimitPeriod(const LimitHit& hit, std::time_t now);

// The limits as a backend counts them (see shared_state.h).
class SendingLimits {
public:
    virtual ~SendingLimits() = default;

    // Whether `mailbox` was told of a limit in this period (by a notice that
    // is not this request's own): its requests get no answer. Reads only,
    // so a flood of them writes nothing.
    virtual bool Told(const std::string& mailbox, std::time_t now) const = 0;
    // Before any work for a request of `mailbox`: refused when a limit is
    // reached (one more mail would pass one, or nothing is left to fetch)
    // or the mailbox was told of one in this period. Else one fetch is
    // counted and up to `fetchBytes` reserved: fewer when less is left of
    // the day's allowance. `fetchBytes` 0: the request fetches nothing.
    // Where the backend keeps what each request counted, an earlier try of
    // the same request that died first gives back what it reserved, or, if
    // its mails were counted, makes this one Counted.
    virtual LimitDecision BeforeWork(const std::string& mailbox, std::size_t fetchBytes, std::time_t now) const = 0;
    // After the fetch: the reserved bytes it did not bring are given back.
    virtual void AfterFetch(const std::string& mailbox, std::size_t reserved, std::size_t fetched,
                            std::time_t now) const = 0;
    // Counts `mails` mails of `bytes` bytes when they fit every limit;
    // counts nothing otherwise.
    virtual LimitDecision ReserveSending(const std::string& mailbox, std::size_t mails, std::size_t bytes,
                                         std::time_t now) const = 0;
    // Counts a notice that tells of no limit (a reply given up) when the
    // hour's notices are not spent.
    virtual bool ReserveNotice(std::time_t now) const = 0;
    // The notice of `hit` that a decision gave this request was taken by
    // the relay (or refused): the sender is told.
    virtual void NoticeSent(const std::string& mailbox, const LimitHit& hit, std::time_t now) const = 0;
};

// The limits in a state folder: a record per sender and one for all,
// changed under the folder's lock.
class FolderSendingLimits : public SendingLimits {
public:
    FolderSendingLimits(const StateStore& store, const GatewayLimits& limits, std::string request = {})
        : store_(store), limits_(limits), request_(std::move(request))
    {
    }

    bool Told(const std::string& mailbox, std::time_t now) const override;
    LimitDecision BeforeWork(const std::string& mailbox, std::size_t fetchBytes, std::time_t now) const override;
    void AfterFetch(const std::string& mailbox, std::size_t reserved, std::size_t fetched,
                    std::time_t now) const override;
    LimitDecision ReserveSending(const std::string& mailbox, std::size_t mails, std::size_t bytes,
                                 std::time_t now) const override;
    bool ReserveNotice(std::time_t now) const override;
    void NoticeSent(const std::string& mailbox, const LimitHit& hit, std::time_t now) const override;

private:
    const StateStore& store_;
    const GatewayLimits limits_;
    const std::string request_;
};
