/*
 * Keeps the sending limits in a state folder: one record per sender, named from its mailbox's
 * StateKey, and one "total" record for all senders. A record whose stored day is not today's is
 * read as empty, and its hourly counts restart when the hour changes. Each writing method works
 * under the store's lock: it reads both records into a Counts, checks or changes them and writes
 * them back, so workers sharing the folder count together. A refusal yields at most one notice per
 * sender per period, marked "telling" with the request's name until NoticeSent clears it.
 */
#include "gateway/sending_limits.h"


#include <algorithm>
#include <optional>

namespace {

const std::string kTotal = "total";

// Today's counts of a record; a record of another day counts nothing.
StateRecord Today(const StateStore& store, const std::string& name, long long day)
{
    StateRecord record = store.ReadRecord(name);
    // A new record has no day and reads 0, so it also starts here; a stale record loses every
    // count, told marks included.
    if (record.Number("day") != day) {
        record = {};
        record.SetNumber("day", day);
    }
    return record;
}

// This hour's counts of a record; those of another hour are gone.
void ThisHour(StateRecord& record, long long hour)
{
    // Only the two hourly counts restart; daily counts and told marks stay.
    if (record.Number("hour") == hour) return;
    record.SetNumber("hour", hour);
    record.SetNumber("hour-mails", 0);
    record.SetNumber("hour-notices", 0);
}

void Add(StateRecord& record, const char* name, long long amount)
{
    // Clamps at 0, so a give-back larger than the count leaves 0 rather than a negative count.
    record.SetNumber(name, std::max(0LL, record.Number(name) + amount));
}

// Takes one of the hour's notices for all senders; false when they are spent.
bool TakeNotice(StateRecord& all, long long maxPerHour)
{
    if (all.Number("hour-notices") >= maxPerHour) return false;
    Add(all, "hour-notices", 1);
    return true;
}

struct Period {
    long long Day, Hour;
    // Whole days and hours since the epoch, so days split at midnight UTC: now = 90000 gives Day 1
    // and Hour 25.
    explicit Period(std::time_t now) : Day(now / (24 * 3600)), Hour(now / 3600) {}
};

LimitCounts CountsOf(const StateRecord& record)
{
    return {record.Number("mails"), record.Number("hour-mails"), record.Number("bytes"), record.Number("fetch-bytes")};
}

// The records of a sender and of all, as they are this hour.
class Counts {
public:
    // Both records are read once here, so the object is a snapshot; changes reach the store only
    // through SaveBoth or EndTelling. request_ is a reference to the caller's string, which must
    // outlive the object.
    Counts(const StateStore& store, const std::string& mailbox, Period period, const std::string& request)
        : store_(store), senderName_("sender-" + StateKey(mailbox)), request_(request), period_(period),
          one(Today(store, senderName_, period.Day)), all(Today(store, kTotal, period.Day))
    {
        ThisHour(one, period.Hour);
        ThisHour(all, period.Hour);
    }

    // Told, unless the notice is this request's own and not sent yet.
    bool Told() const
    {
        if (TellingHere()) return false;
        // told-day is a flag cleared with the day's record; told-hour holds an hour number and
        // goes stale without being cleared.
        return one.Number("told-day") != 0 || one.Number("told-hour") == period_.Hour;
    }

    // Without a request name, no notice is ever this request's own.
    bool TellingHere() const { return !request_.empty() && one.Get("telling") == request_; }

    std::optional<LimitHit> Passed(const GatewayLimits& l, long long mails, long long bytes, bool fetching) const
    {
        return FirstPassedLimit(l, CountsOf(one), CountsOf(all), mails, bytes, fetching);
    }

    // The decision for a sender over `hit`: one notice in the hit's period,
    // within the hour's notices for all. A sender that is not told gets no
    // record: forged senders leave nothing behind.
    LimitDecision Refuse(const LimitHit& hit, long long maxNoticesPerHour)
    {
        LimitDecision decision;
        decision.Verdict = LimitVerdict::Silent;
        // A notice an earlier try of this request did not send was counted then.
        const bool again = TellingHere();
        // A fresh refusal stays silent when the sender was told already or the hourly notice
        // budget is spent; a retry of the request that holds the notice skips both tests and gets
        // Notice again without taking from the budget.
        if (!again && (Told() || !TakeNotice(all, maxNoticesPerHour))) return decision;
        if (hit.Hourly) one.SetNumber("told-hour", period_.Hour);
        else one.SetNumber("told-day", 1);
        // Without a request name no mark is left, so no later try can inherit the notice.
        if (!request_.empty()) one.Set("telling", request_);
        decision.Verdict = LimitVerdict::Notice;
        decision.Hit = hit;
        // The total is written as well because it carries the notice taken from the hourly budget.
        SaveBoth();
        return decision;
    }

    // The notice went: the request holds it no longer.
    void EndTelling()
    {
        if (!TellingHere()) return;
        one.Values.erase("telling");
        store_.WriteRecord(senderName_, one);
    }

    void SaveBoth() const
    {
        store_.WriteRecord(senderName_, one);
        store_.WriteRecord(kTotal, all);
    }

private:
    const StateStore& store_;
    std::string senderName_;
    const std::string& request_;
    Period period_;

public:
    StateRecord one, all;
};

// Caps a size at 2^62 so that the conversion to long long never turns negative.
long long Signed(std::size_t n) { return static_cast<long long>(std::min<std::size_t>(n, 1ULL << 62)); }

// What remains of a limit, never below 0: limit 100 with 130 used gives 0.
long long Left(long long limit, long long used) { return std::max(0LL, limit - used); }

}  // namespace

// Checks run in table order, sender limits before overall ones, and the first one that is over
// wins. Mail and byte limits fail when adding the new amount would pass them, so 9 mails plus 1
// against a limit of 10 gives 10 and is not over. Fetch limits fail only when already used up,
// since the fetch is then reserved within what is left.
std::optional<LimitHit> FirstPassedLimit(const GatewayLimits& l, const LimitCounts& one, const LimitCounts& all,
                                         long long mails, long long bytes, bool fetching)
{
    const struct {
        bool over;
        LimitHit hit;
    } checks[] = {
        {one.Mails + mails > l.MaxMailsPerSenderPerDay, {"mails", l.MaxMailsPerSenderPerDay, false, false}},
        {one.HourMails + mails > l.MaxMailsPerSenderPerHour, {"mails", l.MaxMailsPerSenderPerHour, true, false}},
        {one.Bytes + bytes > l.MaxBytesPerSenderPerDay, {"bytes", l.MaxBytesPerSenderPerDay, false, false}},
        {fetching && one.FetchBytes >= l.MaxFetchBytesPerSenderPerDay,
         {"fetched bytes", l.MaxFetchBytesPerSenderPerDay, false, false}},
        {all.HourMails + mails > l.MaxMailsPerHour, {"mails", l.MaxMailsPerHour, true, true}},
        {all.Bytes + bytes > l.MaxBytesPerDay, {"bytes", l.MaxBytesPerDay, false, true}},
        {fetching && all.FetchBytes >= l.MaxFetchBytesPerDay, {"fetched bytes", l.MaxFetchBytesPerDay, false, true}},
    };
    for (const auto& check : checks)
        if (check.over) return check.hit;
    return std::nullopt;
}

// Uses the same division as Period: the number of the hour or day that now falls in.
long long LimitPeriod(const LimitHit& hit, std::time_t now) { return hit.Hourly ? now / 3600 : now / (24 * 3600); }

bool FolderSendingLimits::Told(const std::string& mailbox, std::time_t now) const
{
    // Reads without taking the lock and writes nothing.
    return Counts(store_, mailbox, Period(now), request_).Told();
}

LimitDecision FolderSendingLimits::BeforeWork(const std::string& mailbox, std::size_t fetchBytes, std::time_t now) const
{
    LimitDecision decision;
    store_.Locked([&] {
        Counts counts(store_, mailbox, Period(now), request_);
        // A sender that was told is silent before any limit is checked, so its further requests
        // write nothing.
        if (counts.Told()) {
            decision.Verdict = LimitVerdict::Silent;
            return;
        }
        const bool fetching = fetchBytes > 0;
        // Checks one more mail and no bytes; bytes are counted later by ReserveSending.
        if (const auto hit = counts.Passed(limits_, 1, 0, fetching)) {
            decision = counts.Refuse(*hit, limits_.MaxNoticesPerHour);
            return;
        }
        // Without a fetch, nothing is written and the decision stays Allowed.
        if (!fetching) return;
        // Cuts the request to what is left of both daily allowances: asking 5000 bytes with 3000
        // left for the sender and 10000 overall reserves 3000. Passed already refused a spent
        // allowance, so at least one byte is reserved.
        const long long allowed = std::min({Signed(fetchBytes),
                                            Left(limits_.MaxFetchBytesPerSenderPerDay, counts.one.Number("fetch-bytes")),
                                            Left(limits_.MaxFetchBytesPerDay, counts.all.Number("fetch-bytes"))});
        for (StateRecord* record : {&counts.one, &counts.all}) {
            Add(*record, "fetches", 1);
            Add(*record, "fetch-bytes", allowed);
        }
        counts.SaveBoth();
        decision.FetchBytes = static_cast<std::size_t>(allowed);
    });
    return decision;
}

void FolderSendingLimits::AfterFetch(const std::string& mailbox, std::size_t reserved, std::size_t fetched,
                               std::time_t now) const
{
    // Nothing is given back when the fetch used all it reserved or more.
    if (fetched >= reserved) return;
    store_.Locked([&] {
        Counts counts(store_, mailbox, Period(now), request_);
        // Subtracts from whichever day's records are current now; Add keeps the result at 0 or
        // above.
        for (StateRecord* record : {&counts.one, &counts.all}) Add(*record, "fetch-bytes", -Signed(reserved - fetched));
        counts.SaveBoth();
    });
}

LimitDecision FolderSendingLimits::ReserveSending(const std::string& mailbox, std::size_t mails, std::size_t bytes,
                                            std::time_t now) const
{
    LimitDecision decision;
    store_.Locked([&] {
        Counts counts(store_, mailbox, Period(now), request_);
        // The whole batch is checked at once, and nothing is counted when any limit would be
        // passed.
        if (const auto hit = counts.Passed(limits_, Signed(mails), Signed(bytes), false)) {
            decision = counts.Refuse(*hit, limits_.MaxNoticesPerHour);
            return;
        }
        for (StateRecord* record : {&counts.one, &counts.all}) {
            Add(*record, "mails", Signed(mails));
            Add(*record, "hour-mails", Signed(mails));
            Add(*record, "bytes", Signed(bytes));
        }
        counts.SaveBoth();
    });
    return decision;
}

bool FolderSendingLimits::ReserveNotice(std::time_t now) const
{
    bool taken = false;
    store_.Locked([&] {
        const Period period(now);
        // Only the total record is touched: the notice uses the hourly budget but marks no sender.
        StateRecord all = Today(store_, kTotal, period.Day);
        ThisHour(all, period.Hour);
        taken = TakeNotice(all, limits_.MaxNoticesPerHour);
        if (taken) store_.WriteRecord(kTotal, all);
    });
    return taken;
}

void FolderSendingLimits::NoticeSent(const std::string& mailbox, const LimitHit&, std::time_t now) const
{
    // Clears the mark only when this request holds it; the told marks stay, so the sender stays
    // silent for the period.
    store_.Locked([&] { Counts(store_, mailbox, Period(now), request_).EndTelling(); });
}
