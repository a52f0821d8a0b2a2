/*
 * Turns the Redis server's bytes into RedisValue trees with hiredis's reader, within two bounds.
 * Feed throws once the bytes pending since the last whole reply pass kMaxReplyBytes, and the
 * reader's array constructor is replaced by one that refuses more than kMaxElements elements. Next
 * hands out one whole reply at a time, converted recursively, and frees hiredis's object.
 * FormatRedisCommand writes a command as an array of bulk strings.
 */
#include "gateway/redis_reply.h"

#include <hiredis/hiredis.h>

#include <memory>
#include <stdexcept>

namespace {

// hiredis builds its own reply objects; these functions are its default
// ones but refuse an array longer than a reply of ours can be, before
// anything is allocated for it.
redisReplyObjectFunctions BoundedFunctions(const redisReplyObjectFunctions& defaults)
{
    // A lambda can become a plain function pointer only without captures, so the default
    // constructor is kept in a static, set on the first call.
    static void* (*createArray)(const redisReadTask*, int) = defaults.createArray;
    redisReplyObjectFunctions bounded = defaults;
    bounded.createArray = [](const redisReadTask* task, int elements) -> void* {
        // A null object here makes hiredis's reader fail, which Next reports as an unreadable
        // reply.
        if (elements < 0 || elements > RedisReplyReader::kMaxElements) return nullptr;
        return createArray(task, elements);
    };
    return bounded;
}

RedisValue ValueOf(const redisReply& reply)
{
    RedisValue value;
    switch (reply.type) {
    case REDIS_REPLY_INTEGER:
        value.Type = RedisValue::Kind::Integer;
        value.Integer = reply.integer;
        break;
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
    case REDIS_REPLY_ERROR:
        value.Type = reply.type == REDIS_REPLY_STRING   ? RedisValue::Kind::Text
                     : reply.type == REDIS_REPLY_STATUS ? RedisValue::Kind::Status
                                                        : RedisValue::Kind::Error;
        // Copied by length, so bytes such as NUL inside the text are kept.
        value.Text.assign(reply.str, reply.len);
        break;
    case REDIS_REPLY_ARRAY:
        value.Type = RedisValue::Kind::Array;
        for (std::size_t i = 0; i < reply.elements; ++i) value.Items.push_back(ValueOf(*reply.element[i]));
        break;
    // Any other reply type, nil among them, stays Kind::Nil.
    default: break;
    }
    return value;
}

}  // namespace

RedisReplyReader::RedisReplyReader() : reader_(redisReaderCreate())
{
    if (!reader_) throw std::bad_alloc();
    // Built once from the first reader's defaults and shared by every reader; it is static because
    // reader_->fn keeps pointing at it.
    static redisReplyObjectFunctions bounded = BoundedFunctions(*reader_->fn);
    reader_->fn = &bounded;
}

RedisReplyReader::~RedisReplyReader() { redisReaderFree(reader_); }

void RedisReplyReader::Feed(std::string_view bytes)
{
    // Counted before feeding, so an overlong stream throws before hiredis takes its bytes.
    pending_ += bytes.size();
    if (pending_ > kMaxReplyBytes) throw std::runtime_error("a reply of the Redis server is too long");
    if (redisReaderFeed(reader_, bytes.data(), bytes.size()) != REDIS_OK)
        throw std::runtime_error("the Redis server's reply cannot be read");
}

std::optional<RedisValue> RedisReplyReader::Next()
{
    void* object = nullptr;
    if (redisReaderGetReply(reader_, &object) != REDIS_OK)
        throw std::runtime_error(std::string("the Redis server's reply cannot be read: ") + reader_->errstr);
    if (!object) return std::nullopt;
    // The hiredis object is freed even when ValueOf throws.
    const std::unique_ptr<redisReply, void (*)(void*)> reply(static_cast<redisReply*>(object), freeReplyObject);
    // What is left in the buffer belongs to the next replies.
    pending_ = reader_->len - reader_->pos;
    return ValueOf(*reply);
}

std::string FormatRedisCommand(const std::vector<std::string>& args)
{
    // For example, {"GET", "k"} becomes "*2\r\n$3\r\nGET\r\n$1\r\nk\r\n"; the length prefixes let
    // an argument hold CR LF.
    std::string text = "*" + std::to_string(args.size()) + "\r\n";
    for (const std::string& arg : args) text += "$" + std::to_string(arg.size()) + "\r\n" + arg + "\r\n";
    return text;
}
