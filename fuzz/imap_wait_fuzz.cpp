// What a server may send while the client waits for new mail, of any shape:
// the wait must end (new mail, the limit, or an EImapError) by the limit
// plus the time an owed answer may take, whatever comes. The first byte
// picks whether the server offers IDLE, whether the client makes one bare
// wait or a whole check that waits for replies (looking again at each new
// mail), and the size of the server's reads; the time passes only while
// the server is silent, as the bytes run out.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_imap_channel.h"
#include "replies/imap_session.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const bool idle = data[0] & 1;
    const bool whole = data[0] & 2;
    const std::size_t step = 1 + (data[0] >> 2) % 64;
    const std::string loggedIn = std::string("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready\r\na1 OK [CAPABILITY ") +
                                 (idle ? "IDLE" : "ID") + "] in\r\n";
    const std::string opened = whole ? loggedIn : loggedIn + "* 12 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\na2 OK e\r\n";
    Clock::time_point now{};
    FuzzChannel channel(opened + std::string(reinterpret_cast<const char*>(data) + 1, size - 1), step, &now);
    ImapLimits limits;
    limits.maxLine = 2048;
    ImapSession session(channel, {"imap.example.net", ImapSecurity::Tls, "me", "secret"}, limits);
    ImapWait wait;
    wait.limit = std::chrono::minutes(45);  // past a renewal of IDLE
    wait.clock = [&now] { return now; };
    wait.maxResponses = 500;
    wait.maxLiteral = 4096;
    try {
        if (whole) {
            ImapCheck check;
            check.MailboxKey = "me INBOX";
            check.Senders = {"gw@gw.example"};
            check.Since = {2026, 12, 1};
            check.MaxMailBytes = 4096;
            HandledUids store;
            // Replies that never all come: the check waits to its limit.
            const ImapReplyWait replies{wait, [] { return false; }};
            CheckInbox(session, check, store, &replies);
        } else {
            session.Open();
            session.ExamineInbox();
            session.WaitForNewMail(wait);
        }
    } catch (const EImapError&) {
        // BYE, closed, malformed, over a cap, or silent past the limit
    }
    if (now - Clock::time_point{} > wait.limit + std::chrono::seconds(31)) std::abort();
    return 0;
}
