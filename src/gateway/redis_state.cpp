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

// Adds to counters and gives them their lifetime; with a cap, the counter
// may hold at most that much after the adding (-1: no cap).
struct Addition {
    std::string Key;
    long long Amount;
    long long Seconds;  // how long the counter lives
    long long Cap = -1;
};

// What a request's tries counted lives in a hash of its own (counter key ->
// amount), changed in the same script as the counters, so that a try
// killed at any moment leaves counts and hash agreeing. "granted" marks
// counted mails: the request has its place within the limits.
//
// Gives back what an earlier try counted unless its mails were counted;
// 1 when they were.
constexpr const char* kStartScript = R"(
if redis.call('EXISTS', KEYS[1]) == 0 then return 0 end
if redis.call('HEXISTS', KEYS[1], 'granted') == 1 then return 1 end
local held = redis.call('HGETALL', KEYS[1])
for i = 1, #held, 2 do
  if redis.call('EXISTS', held[i]) == 1 then redis.call('DECRBY', held[i], held[i + 1]) end
end
redis.call('DEL', KEYS[1])
return 0
)";

// Adds ARGV's amounts (amount, lifetime, cap for each counter of KEYS[2..])
// to the counters and to the hash KEYS[1] ('' for none), all or nothing:
// when one would pass its cap nothing is added and {0, the counts} comes
// back (0 for those without a cap); else {1, the sums}. ARGV[1] '1' marks
// the mails counted.
constexpr const char* kHoldScript = R"(
local n = #KEYS - 1
local counts = {}
local passed = false
for i = 1, n do
  local cap = tonumber(ARGV[3 * i + 2])
  counts[i] = 0
  if cap >= 0 then
    local value = tonumber(redis.call('GET', KEYS[i + 1]) or '0')
    if value == nil then return redis.error_reply('a count is no number') end
    counts[i] = value
    if value + tonumber(ARGV[3 * i]) > cap then passed = true end
  end
end
if passed then
  table.insert(counts, 1, 0)
  return counts
end
local sums = {1}
for i = 1, n do
  sums[i + 1] = redis.call('INCRBY', KEYS[i + 1], ARGV[3 * i])
  redis.call('EXPIRE', KEYS[i + 1], ARGV[3 * i + 1])
  if KEYS[1] ~= '' then redis.call('HINCRBY', KEYS[1], KEYS[i + 1], ARGV[3 * i]) end
end
if KEYS[1] ~= '' then
  if ARGV[1] == '1' then redis.call('HSET', KEYS[1], 'granted', '1') end
  redis.call('EXPIRE', KEYS[1], ARGV[2])
end
return sums
)";

constexpr long long kHoldSeconds = 2 * kDaySeconds;

LimitDecision Silent()
{
    LimitDecision decision;
    decision.Verdict = LimitVerdict::Silent;
    return decision;
}

std::string HoldKey(const std::string& request) { return request.empty() ? std::string() : Key("hold:" + request); }

std::string ClaimKey(const std::string& request) { return request.empty() ? std::string() : Key("claim:" + request); }

class RedisSendingLimits : public SendingLimits {
public:
    RedisSendingLimits(const RedisState& redis, const GatewayLimits& limits, const std::string& request)
        : redis_(redis), limits_(limits), hold_(HoldKey(request)),
          claim_(ClaimKey(request)), notice_("notice " + request)
    {
    }

    // Told by a notice that is not this request's own, and no earlier try
    // of the request is claimed or counted anything: a request whose mails
    // were counted keeps its place, and one that holds other counts or a
    // claim goes on to its claim, which settles it.
    bool Told(const std::string& mailbox, std::time_t now) const override
    {
        const auto replies = redis_.Run({ToldRead(StateKey(mailbox), now), {"EXISTS", hold_, claim_}});
        return ToldBy(replies[0]) && IntegerOf(replies[1]) == 0;
    }

    LimitDecision BeforeWork(const std::string& mailbox, std::size_t fetchBytes, std::time_t now) const override
    {
        const std::string sender = StateKey(mailbox);
        const CountKeys one("sender:" + sender, now), all("all", now);
        // An earlier try's counts go back before anything is read.
        const auto replies = redis_.Run({{"EVAL", kStartScript, "1", hold_},
                                         ToldRead(sender, now),
                                         {"MGET", one.Mails, one.HourMails, one.Bytes, one.FetchBytes},
                                         {"MGET", all.Mails, all.HourMails, all.Bytes, all.FetchBytes}});
        LimitDecision decision;
        if (IntegerOf(replies[0]) == 1) {
            decision.Counted = true;
            return decision;
        }
        if (ToldBy(replies[1])) return Silent();
        const bool fetching = fetchBytes > 0;
        if (const auto hit = FirstPassedLimit(limits_, CountsOf(replies[2]), CountsOf(replies[3]), 1, 0, fetching))
            return Refuse(sender, *hit, now);
        if (!fetching) return decision;
        const long long wanted = Signed(fetchBytes);
        const auto sums = Hold({{one.FetchBytes, wanted, 2 * kDaySeconds},
                                {all.FetchBytes, wanted, 2 * kDaySeconds},
                                {one.Fetches, 1, 2 * kDaySeconds},
                                {all.Fetches, 1, 2 * kDaySeconds}},
                               false);
        // What passes an allowance is given back to it at once.
        const long long over = std::max({0LL, sums[1] - limits_.MaxFetchBytesPerSenderPerDay,
                                         sums[2] - limits_.MaxFetchBytesPerDay});
        const long long allowed = std::max(0LL, wanted - over);
        if (allowed < wanted)
            Hold({{one.FetchBytes, allowed - wanted, 2 * kDaySeconds}, {all.FetchBytes, allowed - wanted, 2 * kDaySeconds}},
                 false);
        decision.FetchBytes = static_cast<std::size_t>(allowed);
        return decision;
    }

    void AfterFetch(const std::string& mailbox, std::size_t reserved, std::size_t fetched,
                    std::time_t now) const override
    {
        if (fetched >= reserved) return;
        const CountKeys one("sender:" + StateKey(mailbox), now), all("all", now);
        const long long back = -Signed(reserved - fetched);
        Hold({{one.FetchBytes, back, 2 * kDaySeconds}, {all.FetchBytes, back, 2 * kDaySeconds}}, false);
    }

    // The mails are counted only when they fit every limit, in one step
    // on the server: hosts that count at once never pass a limit together,
    // and a try killed after it never counts them again.
    LimitDecision ReserveSending(const std::string& mailbox, std::size_t mails, std::size_t bytes,
                                 std::time_t now) const override
    {
        const std::string sender = StateKey(mailbox);
        const CountKeys one("sender:" + sender, now), all("all", now);
        const long long m = Signed(mails), b = Signed(bytes);
        const GatewayLimits& l = limits_;
        const auto counts = Hold({{one.Mails, m, 2 * kDaySeconds, l.MaxMailsPerSenderPerDay},
                                  {one.HourMails, m, 2 * 3600, l.MaxMailsPerSenderPerHour},
                                  {one.Bytes, b, 2 * kDaySeconds, l.MaxBytesPerSenderPerDay},
                                  {all.Mails, m, 2 * kDaySeconds},
                                  {all.HourMails, m, 2 * 3600, l.MaxMailsPerHour},
                                  {all.Bytes, b, 2 * kDaySeconds, l.MaxBytesPerDay}},
                                 true);
        if (counts[0] == 1) return {};
        const LimitCounts before[2] = {{counts[1], counts[2], counts[3], 0}, {counts[4], counts[5], counts[6], 0}};
        const auto hit = FirstPassedLimit(limits_, before[0], before[1], m, b, false);
        if (!hit) return Silent();  // the caps are these limits: never reached
        return Refuse(sender, *hit, now);
    }

    bool ReserveNotice(std::time_t now) const override
    {
        if (Add({{NoticesKey(now), 1, 2 * 3600}})[0] <= limits_.MaxNoticesPerHour) return true;
        Add({{NoticesKey(now), -1, 2 * 3600}});
        return false;
    }

    void NoticeSent(const std::string& mailbox, const LimitHit& hit, std::time_t now) const override
    {
        redis_.Run({{"SET", ToldKey(StateKey(mailbox), hit.Hourly, LimitPeriod(hit, now)), "1", "XX", "KEEPTTL"}});
    }

private:
    static std::vector<std::string> ToldRead(const std::string& sender, std::time_t now)
    {
        return {"MGET", ToldKey(sender, false, now / kDaySeconds), ToldKey(sender, true, now / 3600)};
    }

    // Whether the sender's notice keys (an MGET) tell of a notice other than this request's.
    bool ToldBy(const RedisValue& values) const
    {
        if (values.Type != RedisValue::Kind::Array) throw StateUnavailable("the Redis server gave an unexpected reply");
        for (const RedisValue& value : values.Items)
            if (const auto text = TextOf(value); text && *text != notice_) return true;
        return false;
    }

    static LimitCounts CountsOf(const RedisValue& values)
    {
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

    // Runs kHoldScript: {1, the sums} or {0, the counts before}.
    std::vector<long long> Hold(const std::vector<Addition>& additions, bool grant) const
    {
        std::vector<std::string> command{"EVAL", kHoldScript, std::to_string(additions.size() + 1), hold_};
        for (const Addition& a : additions) command.push_back(a.Key);
        command.insert(command.end(), {grant ? "1" : "0", std::to_string(kHoldSeconds)});
        for (const Addition& a : additions)
            command.insert(command.end(), {std::to_string(a.Amount), std::to_string(a.Seconds), std::to_string(a.Cap)});
        const RedisValue reply = redis_.Run({command}).front();
        if (reply.Type != RedisValue::Kind::Array || reply.Items.size() != additions.size() + 1)
            throw StateUnavailable("the Redis server gave an unexpected reply");
        std::vector<long long> values;
        for (const RedisValue& item : reply.Items) values.push_back(IntegerOf(item));
        return values;
    }

    // One notice in the hit's period for a sender, within the hour's
    // notices for all: the notice is counted, then the sender's notice key
    // taken for this request, until NoticeSent. A host that took it first
    // keeps the notice; a notice this request took on an earlier try that
    // died before sending it is sent now, counted once.
    LimitDecision Refuse(const std::string& sender, const LimitHit& hit, std::time_t now) const
    {
        const bool counted = ReserveNotice(now);
        const std::string told = ToldKey(sender, hit.Hourly, LimitPeriod(hit, now));
        const auto holder = TextOf(redis_.Run({{"SET", told, notice_, "NX", "GET", "EX",
                                                std::to_string(hit.Hourly ? 2 * 3600 : 2 * kDaySeconds)}})
                                       .front());
        if (holder && counted) Add({{NoticesKey(now), -1, 2 * 3600}});
        if (!holder && !counted) redis_.Run({{"DEL", told}});  // the hour's notices are spent
        if ((holder && *holder != notice_) || (!holder && !counted)) return Silent();
        LimitDecision decision;
        decision.Verdict = LimitVerdict::Notice;
        decision.Hit = hit;
        return decision;
    }

    const RedisState& redis_;
    const GatewayLimits limits_;
    const std::string hold_;    // the hash of what this request counted
    const std::string claim_;   // the request's claim
    const std::string notice_;  // a notice key's value while this request is to send it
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

// What a counted request's tries counted is its own: its hash goes with
// the claim, also when the write that ended it with the count was cut off.
// An uncounted request's stays for its next try to give back.
void RedisState::WriteRecordAndEndClaim(const std::string& name, const StateRecord& record) const
{
    std::vector<std::vector<std::string>> commands{
        {"SET", Key(name), FormatStateRecord(record), "EX", std::to_string(recordSeconds_)},
        {"DEL", ClaimKey(name)}};
    if (record.Number("counted") != 0 || !record.Get("done").empty()) commands.back().push_back(HoldKey(name));
    Run(commands);
}

void RedisState::WriteCountedRecord(const std::string& name, const StateRecord& record) const
{
    Run({{"SET", Key(name), FormatStateRecord(record), "EX", std::to_string(recordSeconds_)}, {"DEL", HoldKey(name)}});
}

void RedisState::RemoveRecord(const std::string& name) const
{
    Run({{"DEL", Key(name), HoldKey(name), ClaimKey(name)}});
}

namespace {

// Sets the claim KEYS[1] to ARGV[1] for ARGV[3] seconds when it is free or
// still held as ARGV[2]; 1 when it was set.
constexpr const char* kClaimScript = R"(
local holder = redis.call('GET', KEYS[1])
if holder and (ARGV[2] == '' or holder ~= ARGV[2]) then return 0 end
redis.call('SET', KEYS[1], ARGV[1], 'EX', ARGV[3])
return 1
)";

}  // namespace

// The claim is a key of its own that lives as long as a claim is not
// stale, its value the claiming try's token; the record is read in the
// same round trip, after the claim, so a try that finished before this
// claim shows as finished.
ClaimEnd RedisState::Claim(const std::string& name, const ClaimTokens& tokens, std::time_t,
                           std::time_t staleSeconds, StateRecord& record) const
{
    const std::string claim = ClaimKey(name);
    const auto replies = Run({{"EVAL", kClaimScript, "1", claim, tokens.Token, tokens.Inherited,
                               std::to_string(std::max<std::time_t>(staleSeconds, 1))},
                              {"GET", Key(name)}});
    if (const auto text = TextOf(replies[1])) record = ParseStateRecord(*text);
    if (!record.Get("done").empty()) {
        // A finished request needs no claim: one left by a try that died
        // just after finishing it goes too.
        EndClaim(name);
        return ClaimEnd::Finished;
    }
    return IntegerOf(replies[0]) == 1 ? ClaimEnd::Claimed : ClaimEnd::Busy;
}

void RedisState::EndClaim(const std::string& name) const { Run({{"DEL", ClaimKey(name)}}); }

std::unique_ptr<SendingLimits> RedisState::Limits(const GatewayLimits& limits, const std::string& request) const
{
    return std::make_unique<RedisSendingLimits>(*this, limits, request);
}
