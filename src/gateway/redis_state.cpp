#include "gateway/redis_state.h"

#include <algorithm>

namespace {

std::string Key(const std::string& what) { return kRedisKeyPrefix + what; }

// A text reply or nothing (nil); anything else is not what was asked for.
std::optional<std::string> TextOf(const RedisValue& value)
{
    if (value.Type == RedisValue::Kind::Nil) return std::nullopt;
    if (value.Type != RedisValue::Kind::Text) throw StateUnavailable("the Redis server gave an unexpected reply");
    return value.Text;
}

long long IntegerOf(const RedisValue& value)
{
    if (value.Type != RedisValue::Kind::Integer) throw StateUnavailable("the Redis server gave an unexpected reply");
    return value.Integer;
}

// A counter's value: nil is 0; a text that is no whole number is an error.
long long CountOf(const RedisValue& value)
{
    const auto text = TextOf(value);
    if (!text) return 0;
    if (text->empty() || text->size() > 19 || text->find_first_not_of("-0123456789") != std::string::npos)
        throw StateUnavailable("the Redis server holds a count that is no number");
    return std::stoll(*text);
}

long long Signed(std::size_t n) { return static_cast<long long>(std::min<std::size_t>(n, 1ULL << 62)); }

constexpr long long kDaySeconds = 24 * 3600;

// The keys of one sender's (or all senders') counts in the periods of `now`.
struct CountKeys {
    std::string Mails, HourMails, Bytes, FetchBytes, Fetches;
    CountKeys(const std::string& who, std::time_t now)
    {
        const std::string day = "day:" + std::to_string(now / kDaySeconds) + ":" + who + ":";
        Mails = Key(day + "mails");
        Bytes = Key(day + "bytes");
        FetchBytes = Key(day + "fetch-bytes");
        Fetches = Key(day + "fetches");
        HourMails = Key("hour:" + std::to_string(now / 3600) + ":" + who + ":mails");
    }
};

std::string NoticesKey(std::time_t now) { return Key("hour:" + std::to_string(now / 3600) + ":notices"); }

std::string ToldKey(const std::string& sender, bool hourly, long long period)
{
    return Key(std::string(hourly ? "told-hour:" : "told-day:") + std::to_string(period) + ":" + sender);
}

// Adds to counters and gives them their lifetime, in one round trip; the
// sums after the adding.
struct Addition {
    std::string Key;
    long long Amount;
    long long Seconds;  // how long the counter lives
};

class RedisSendingLimits : public SendingLimits {
public:
    RedisSendingLimits(const RedisState& redis, const GatewayLimits& limits) : redis_(redis), limits_(limits) {}

    bool Told(const std::string& mailbox, std::time_t now) const override
    {
        const std::string sender = StateKey(mailbox);
        return IntegerOf(redis_.Run({{"EXISTS", ToldKey(sender, false, now / kDaySeconds),
                                      ToldKey(sender, true, now / 3600)}})
                             .front()) > 0;
    }

    LimitDecision BeforeWork(const std::string& mailbox, std::size_t fetchBytes, std::time_t now) const override
    {
        if (Told(mailbox, now)) return {LimitVerdict::Silent};
        const std::string sender = StateKey(mailbox);
        const CountKeys one("sender:" + sender, now), all("all", now);
        const bool fetching = fetchBytes > 0;
        if (const auto hit = FirstPassedLimit(limits_, Read(one), Read(all), 1, 0, fetching))
            return Refuse(sender, *hit, now);
        if (!fetching) return {};
        const long long wanted = Signed(fetchBytes);
        const auto sums = Add({{one.FetchBytes, wanted, 2 * kDaySeconds},
                               {all.FetchBytes, wanted, 2 * kDaySeconds},
                               {one.Fetches, 1, 2 * kDaySeconds},
                               {all.Fetches, 1, 2 * kDaySeconds}});
        // What passes an allowance is given back to it at once.
        const long long over = std::max({0LL, sums[0] - limits_.MaxFetchBytesPerSenderPerDay,
                                         sums[1] - limits_.MaxFetchBytesPerDay});
        const long long allowed = std::max(0LL, wanted - over);
        if (allowed < wanted)
            Add({{one.FetchBytes, allowed - wanted, 2 * kDaySeconds}, {all.FetchBytes, allowed - wanted, 2 * kDaySeconds}});
        LimitDecision decision;
        decision.FetchBytes = static_cast<std::size_t>(allowed);
        return decision;
    }

    void AfterFetch(const std::string& mailbox, std::size_t reserved, std::size_t fetched,
                    std::time_t now) const override
    {
        if (fetched >= reserved) return;
        const CountKeys one("sender:" + StateKey(mailbox), now), all("all", now);
        const long long back = -Signed(reserved - fetched);
        Add({{one.FetchBytes, back, 2 * kDaySeconds}, {all.FetchBytes, back, 2 * kDaySeconds}});
    }

    LimitDecision ReserveSending(const std::string& mailbox, std::size_t mails, std::size_t bytes,
                                 std::time_t now) const override
    {
        const std::string sender = StateKey(mailbox);
        const CountKeys one("sender:" + sender, now), all("all", now);
        const long long m = Signed(mails), b = Signed(bytes);
        std::vector<Addition> additions;
        for (const CountKeys* keys : {&one, &all})
            for (const Addition& a : {Addition{keys->Mails, m, 2 * kDaySeconds}, Addition{keys->HourMails, m, 2 * 3600},
                                      Addition{keys->Bytes, b, 2 * kDaySeconds}})
                additions.push_back(a);
        const auto sums = Add(additions);
        // The counts before this reservation, as the sums show them.
        const LimitCounts before[2] = {{sums[0] - m, sums[1] - m, sums[2] - b, 0}, {sums[3] - m, sums[4] - m, sums[5] - b, 0}};
        const auto hit = FirstPassedLimit(limits_, before[0], before[1], m, b, false);
        if (!hit) return {};
        for (Addition& a : additions) a.Amount = -a.Amount;
        Add(additions);
        return Refuse(sender, *hit, now);
    }

    bool ReserveNotice(std::time_t now) const override
    {
        if (Add({{NoticesKey(now), 1, 2 * 3600}})[0] <= limits_.MaxNoticesPerHour) return true;
        Add({{NoticesKey(now), -1, 2 * 3600}});
        return false;
    }

private:
    LimitCounts Read(const CountKeys& keys) const
    {
        const auto values = redis_.Run({{"MGET", keys.Mails, keys.HourMails, keys.Bytes, keys.FetchBytes}}).front();
        if (values.Type != RedisValue::Kind::Array || values.Items.size() != 4)
            throw StateUnavailable("the Redis server gave an unexpected reply");
        return {CountOf(values.Items[0]), CountOf(values.Items[1]), CountOf(values.Items[2]), CountOf(values.Items[3])};
    }

    std::vector<long long> Add(const std::vector<Addition>& additions) const
    {
        std::vector<std::vector<std::string>> commands;
        for (const Addition& a : additions) {
            commands.push_back({"INCRBY", a.Key, std::to_string(a.Amount)});
            commands.push_back({"EXPIRE", a.Key, std::to_string(a.Seconds)});
        }
        const auto replies = redis_.Run(commands);
        std::vector<long long> sums;
        for (std::size_t i = 0; i < replies.size(); i += 2) sums.push_back(IntegerOf(replies[i]));
        return sums;
    }

    // One notice in the hit's period for a sender, within the hour's
    // notices for all: the notice is counted, then the sender marked as
    // told; a host that marked it first keeps the notice.
    LimitDecision Refuse(const std::string& sender, const LimitHit& hit, std::time_t now) const
    {
        LimitDecision decision;
        decision.Verdict = LimitVerdict::Silent;
        if (!ReserveNotice(now)) return decision;
        const long long period = LimitPeriod(hit, now);
        const auto told = redis_.Run({{"SET", ToldKey(sender, hit.Hourly, period), "1", "NX", "EX",
                                       std::to_string(hit.Hourly ? 2 * 3600 : 2 * kDaySeconds)}})
                              .front();
        if (told.Type == RedisValue::Kind::Nil) {
            Add({{NoticesKey(now), -1, 2 * 3600}});
            return decision;
        }
        decision.Verdict = LimitVerdict::Notice;
        decision.Hit = hit;
        return decision;
    }

    const RedisState& redis_;
    const GatewayLimits limits_;
};

}  // namespace

RedisState::RedisState(const StateSettings& settings, int timeoutMs)
    : connection_(settings.Redis, settings.RedisPassword, timeoutMs),
      recordSeconds_(2 * std::max<long long>(settings.GiveUpSeconds, kDaySeconds))
{
}

std::vector<RedisValue> RedisState::Run(const std::vector<std::vector<std::string>>& commands) const
{
    const std::lock_guard lock(mutex_);
    return connection_.Run(commands);
}

long long RedisState::RoundTrips() const
{
    const std::lock_guard lock(mutex_);
    return connection_.RoundTrips();
}

StateRecord RedisState::ReadRecord(const std::string& name) const
{
    const auto text = TextOf(Run({{"GET", Key(name)}}).front());
    return text ? ParseStateRecord(*text) : StateRecord{};
}

void RedisState::WriteRecord(const std::string& name, const StateRecord& record) const
{
    Run({{"SET", Key(name), FormatStateRecord(record), "EX", std::to_string(recordSeconds_)}});
}

void RedisState::WriteRecordAndEndClaim(const std::string& name, const StateRecord& record) const
{
    Run({{"SET", Key(name), FormatStateRecord(record), "EX", std::to_string(recordSeconds_)},
         {"DEL", Key("claim:" + name)}});
}

void RedisState::RemoveRecord(const std::string& name) const { Run({{"DEL", Key(name)}}); }

// The claim is a key of its own that lives as long as a claim is not
// stale; the record is read in the same round trip, after the claim, so a
// try that finished before this claim shows as finished.
ClaimEnd RedisState::Claim(const std::string& name, std::time_t now, std::time_t staleSeconds,
                           StateRecord& record) const
{
    const std::string claim = Key("claim:" + name);
    const auto replies = Run({{"SET", claim, std::to_string(now), "NX", "EX", std::to_string(std::max<std::time_t>(staleSeconds, 1))},
                              {"GET", Key(name)}});
    if (const auto text = TextOf(replies[1])) record = ParseStateRecord(*text);
    if (!record.Get("done").empty()) {
        // A finished request needs no claim: one left by a try that died
        // just after finishing it goes too.
        EndClaim(name);
        return ClaimEnd::Finished;
    }
    return replies[0].Type != RedisValue::Kind::Nil ? ClaimEnd::Claimed : ClaimEnd::Busy;
}

void RedisState::EndClaim(const std::string& name) const { Run({{"DEL", Key("claim:" + name)}}); }

std::unique_ptr<SendingLimits> RedisState::Limits(const GatewayLimits& limits) const
{
    return std::make_unique<RedisSendingLimits>(*this, limits);
}
