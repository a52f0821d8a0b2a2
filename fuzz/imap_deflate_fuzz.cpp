// A compressed session's bytes of any shape, handed out in reads of a size
// the first byte picks: the inflate layer must turn them into responses or
// raise its error, never growing past the reader's caps; a loop on reads
// that make nothing shows as the fuzzer's time-out.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "replies/imap_deflate.h"

namespace {

class FuzzBytes : public ImapByteSource {
public:
    FuzzBytes(std::string bytes, std::size_t step) : bytes_(std::move(bytes)), step_(step) {}

    std::size_t Receive(char* buffer, std::size_t size) override
    {
        const std::size_t n = std::min({size, step_, bytes_.size() - next_});
        std::memcpy(buffer, bytes_.data() + next_, n);
        next_ += n;
        return n;  // 0 at the end: the server closed
    }

private:
    std::string bytes_;
    std::size_t step_;
    std::size_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::size_t step = 1 + data[0] % 64;
    FuzzBytes bytes(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), step);
    ImapDeflate deflate;
    InflatingSource source(deflate, bytes);
    ImapLimits limits;
    limits.maxLine = 2048;
    limits.maxLiteral = 4096;
    limits.maxUntagged = 200;
    ImapResponseReader reader(source, limits);
    try {
        for (;;) {
            ImapResponse response = reader.Read();
            const ImapFetchData data = TakeFetchData(response);
            if (data.body && data.body->size() > 4096) std::abort();
        }
    } catch (const EImapError&) {
        // corrupt, malformed, over a cap, or the end of the bytes
    }
    return 0;
}
