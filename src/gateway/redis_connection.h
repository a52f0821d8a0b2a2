// One connection to a Redis server, opened when first needed and opened
// again after a failure: a gateway that runs long (a Maildir run) goes on
// when the server comes back. Commands go out in pipelines, each with a
// time limit. Every failure (no connection, a timeout, a garbled or error
// reply) throws StateUnavailable and closes the connection. One thread at
// a time.
#pragma once

#include "gateway/gateway_config.h"
#include "gateway/redis_reply.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class RedisConnection {
public:
    RedisConnection(RedisAddress address, std::string password, int timeoutMs = 5000);
    ~RedisConnection();
    RedisConnection(const RedisConnection&) = delete;
    RedisConnection& operator=(const RedisConnection&) = delete;

    // The replies of `commands`, sent together, in their order; an error
    // reply of any of them throws.
    std::vector<RedisValue> Run(const std::vector<std::vector<std::string>>& commands);
    RedisValue Run(const std::vector<std::string>& command) { return Run(std::vector<std::vector<std::string>>{command}).front(); }

    // Round trips since the connection was made, for the benchmark.
    long long RoundTrips() const { return roundTrips_; }

private:
    // Connects, unless a connection failed (or a command on it) less than
    // kRetrySeconds ago.
    void Connect();
    void Open();
    void Close();

    static constexpr int kRetrySeconds = 2;
    std::vector<RedisValue> Exchange(const std::string& text, std::size_t replies);

    RedisAddress address_;
    std::string password_;
    int timeoutMs_;
    int socket_ = -1;
    long long roundTrips_ = 0;
    std::optional<std::chrono::steady_clock::time_point> failedAt_;
};
