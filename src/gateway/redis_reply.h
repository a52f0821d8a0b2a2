// The replies of a Redis server, read from its bytes with hiredis's parser
// but held as plain values. A server's replies are outside text: one reply
// may take at most a set number of bytes and an array at most a few
// elements, and a stream that breaks either, or the protocol, is an error
// (the server is taken as unreachable), never a crash or an allocation of
// what the server claims.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct RedisValue {
    enum class Kind { Nil, Integer, Text, Status, Error, Array };
    Kind Type = Kind::Nil;
    long long Integer = 0;
    std::string Text;  // of Text, Status and Error
    std::vector<RedisValue> Items;
};

struct redisReader;

class RedisReplyReader {
public:
    static constexpr std::size_t kMaxReplyBytes = 1024 * 1024;
    static constexpr int kMaxElements = 64;

    RedisReplyReader();
    ~RedisReplyReader();
    RedisReplyReader(const RedisReplyReader&) = delete;
    RedisReplyReader& operator=(const RedisReplyReader&) = delete;

    // Adds bytes from the server. Throws std::runtime_error when the
    // pending reply is longer than kMaxReplyBytes.
    void Feed(std::string_view bytes);
    // The next whole reply, nothing while it is incomplete; throws
    // std::runtime_error for a stream that is no Redis protocol.
    std::optional<RedisValue> Next();

private:
    redisReader* reader_;
    std::size_t pending_ = 0;  // bytes fed since the last whole reply
};

// A command in the protocol's form (an array of bulk strings).
std::string FormatRedisCommand(const std::vector<std::string>& args);
