// An IMAP server's bytes of any shape, handed out in reads of a size the
// first byte picks: the reader must end every response or raise its error
// within the caps, and the dialogue over the same bytes must end in a check
// or an error, never sending the password before TLS has started.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_imap_channel.h"
#include "replies/imap_session.h"

namespace {

ImapLimits SmallLimits()
{
    ImapLimits limits;
    limits.maxLine = 2048;
    limits.maxLiteral = 1024;
    limits.maxUntagged = 200;
    return limits;
}

void ReadResponses(const std::string& bytes, std::size_t step)
{
    FuzzChannel channel(bytes, step);
    ImapResponseReader reader(channel, SmallLimits());
    try {
        for (;;) {
            ImapResponse response = reader.Read();
            if (response.text.size() > 2048) std::abort();
            const ImapFetchData data = TakeFetchData(response);
            if (data.body && data.body->size() > 1024) std::abort();
            ImapCapabilities(response);
        }
    } catch (const EImapError&) {
        // malformed, over a cap, or the end of the bytes
    }
}

void Dialogue(const std::string& bytes, std::size_t step, ImapSecurity security)
{
    FuzzChannel channel(bytes, step);
    ImapSession session(channel, {"imap.example", security, "user", "secret"}, SmallLimits());
    ImapCheck check;
    check.MailboxKey = "box";
    check.Senders = {"a@gw.example", "b@gw.example"};
    check.Since = {2026, 12, 12};
    check.MaxMailBytes = 512;
    check.OnMail = [](std::uint32_t, std::string mail) {
        if (mail.size() > 512) std::abort();
    };
    HandledUids store;
    try {
        CheckInbox(session, check, store);
    } catch (const EImapError&) {
        // an error the dialogue reports
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::size_t step = 1 + data[0] % 64;
    const auto security = data[0] & 0x80 ? ImapSecurity::Tls : ImapSecurity::StartTls;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    ReadResponses(bytes, step);
    Dialogue(bytes, step, security);
    return 0;
}
