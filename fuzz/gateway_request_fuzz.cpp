// The gateway's reading of a request mail, on any text: the mail is decoded
// and its request read. Whatever the text, a request that comes out names a
// URL the gateway may fetch (http, https or ftp, printable, no user name),
// and the file name a reply would give it is a plain name. A Message-ID a
// reply repeats in its header is one printable token in angle brackets.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gateway/gateway_config.h"
#include "gateway/reply_builder.h"
#include "gateway/request_mail.h"
#include "gateway/request_parser.h"
#include "mail/mail_text.h"

using mstext::Lower;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const GatewayVerbs verbs;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const RequestMail mail = ReadRequestMail(text, "gateway@quillo.example");
    if (!mail.Sender.empty() && !IsUsableAddress(mail.Sender)) std::abort();
    if (!mail.Sender.empty()) {
        LocalSenderReason(mail.Sender, "gateway@quillo.example", false);
        // The mailbox keeps the domain: limits never mix two domains.
        const std::string mailbox = SenderMailbox(mail.Sender, "+-");
        if (mailbox.substr(mailbox.rfind('@')) != Lower(mail.Sender.substr(mail.Sender.rfind('@')))) std::abort();
    }
    const std::string echoed = EchoedMessageId(mail.MessageId);
    if (!echoed.empty() && (echoed.size() > 250 || echoed.front() != '<' || echoed.back() != '>')) std::abort();
    for (const unsigned char c : echoed)
        if (c <= ' ' || c >= 0x7F) std::abort();
    const ParsedRequest parsed = ParseRequest(mail.Body, verbs);
    if (parsed.Verdict == RequestVerdict::Bad && parsed.Error.empty()) std::abort();
    if (parsed.Verdict != RequestVerdict::Request) return 0;
    if (!CheckRequestUrl(parsed.Request.Url).empty()) std::abort();
    const std::string name = ReplyFileName(parsed.Request.Url, "f");
    if (name.empty() || name[0] == '.' || name.find_first_of("/\\: \r\n") != std::string::npos) std::abort();
    return 0;
}
