// The gateway's reading of a Redis server's replies, on any bytes fed in
// any pieces: every reply it gives is within its bounds, and a stream that
// is no protocol or too long ends in an error, never a crash.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "gateway/redis_reply.h"

namespace {

void Check(const RedisValue& value, int depth)
{
    if (depth > 9 || value.Items.size() > RedisReplyReader::kMaxElements ||
        value.Text.size() > RedisReplyReader::kMaxReplyBytes)
        std::abort();
    for (const RedisValue& item : value.Items) Check(item, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The first byte chooses the size of the pieces, as reads from a socket come.
    const std::size_t piece = size > 0 ? 1 + data[0] % 64 : 1;
    RedisReplyReader reader;
    try {
        for (std::size_t at = size > 0 ? 1 : 0; at < size; at += piece) {
            reader.Feed(bytes.substr(at, piece));
            while (const auto value = reader.Next()) Check(*value, 0);
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
