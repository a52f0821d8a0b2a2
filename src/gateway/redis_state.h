// The shared state on a Redis server: request records and their claims as
// keys that expire, and the sending limits as counters that grow by atomic
// increments, one key per count and period (a day's counts expire after
// two days, an hour's after two hours). A request's mails are counted by a
// script that checks every limit and adds in one step, so that hosts that
// count at once never pass a limit together; what each request counted is
// kept beside the counts, so that a try killed half way is neither counted
// twice nor loses its place. A fetch's reservation adds first and gives
// back what passes the allowance.
#pragma once

#include "gateway/redis_connection.h"
#include "gateway/shared_state.h"

#include <mutex>

class RedisState : public SharedState {
public:
    explicit RedisState(const StateSettings& settings, int timeoutMs = 5000);

    StateRecord ReadRecord(const std::string& name) const override;
    void WriteRecord(const std::string& name, const StateRecord& record) const override;
    void RemoveRecord(const std::string& name) const override;
    ClaimEnd Claim(const std::string& name, const ClaimTokens& tokens, std::time_t now, std::time_t staleSeconds,
                   StateRecord& record) const override;
    void EndClaim(const std::string& name) const override;
    void WriteRecordAndEndClaim(const std::string& name, const StateRecord& record) const override;
    void WriteCountedRecord(const std::string& name, const StateRecord& record) const override;
    std::unique_ptr<SendingLimits> Limits(const GatewayLimits& limits, const std::string& request = {}) const override;

    // Commands in one round trip, one thread at a time.
    std::vector<RedisValue> Run(const std::vector<std::vector<std::string>>& commands) const;
    long long RoundTrips() const;

private:
    mutable std::mutex mutex_;
    mutable RedisConnection connection_;
    long long recordSeconds_;
};

// Every key the gateway writes starts with this.
inline constexpr const char* kRedisKeyPrefix = "quillo-gateway:";
