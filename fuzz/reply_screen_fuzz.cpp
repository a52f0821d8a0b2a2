// A reply's header fields from any bytes: the sender read from From is one
// plain address or nothing, every id named is well-formed, a mail is tied
// only to a request of the record and only from that request's gateway,
// and the record read from the same bytes writes back what it read.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/sent_requests.h"
#include "replies/reply_screen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    constexpr std::int64_t kNow = 1'800'000'000;
    static const SentRequests requests = SentRequests::Parse(
        std::string(SentRequests::kTitle) + "\r\n" + SentRequestLine({"<r1@example.org>", kNow, "gw@gw.example", "u"}),
        kNow);
    const ReplyTie tie = TieOfReply(text, requests);
    if (tie.request && tie.sender != tie.request->gateway) std::abort();
    const std::string sender = SoleMailbox(text);
    if (!sender.empty() && (sender.find('@') == std::string::npos || sender.find_first_of(" <>\",\r\n") != std::string::npos))
        std::abort();
    for (const std::string& id : ReferencedIds(text))
        if (id.size() > kMostIdLength || id.front() != '<' || id.back() != '>') std::abort();
    const SentRequests read = SentRequests::Parse(text, kNow);
    if (SentRequests::Parse(read.Format(), kNow).Format() != read.Format()) std::abort();
    return 0;
}
