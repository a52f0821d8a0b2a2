#include "gateway/gateway.h"

#include "base/text_util.h"
#include "gateway/reply_builder.h"
#include "gateway/request_mail.h"
#include "gateway/request_parser.h"
#include "gateway/smtp_sender.h"

namespace {

std::string FirstLine(const std::vector<std::string>& lines)
{
    for (const auto& line : lines)
        if (!Trim(line).empty()) return Trim(line);
    return {};
}

// The bytes a part of chunkKb KiB could carry as base64 in one MIME mail.
bool FitsOneMail(std::size_t bytes, int chunkKb)
{
    return chunkKb == 0 || (bytes + 2) / 3 * 4 * 78 / 76 < static_cast<std::size_t>(chunkKb) * 1024;
}

}  // namespace

RequestHandler::RequestHandler(GatewayConfig config, FetchFunction fetch, SendFunction send)
    : config_(std::move(config)), fetch_(std::move(fetch)), send_(std::move(send))
{
}

HandledMail RequestHandler::Handle(const std::string& mailText)
{
    if (mailText.size() > config_.Limits.MaxRequestBytes) return {MailOutcome::Ignored, "too long for a request"};
    const RequestMail mail = ReadRequestMail(mailText, config_.Address);
    if (!mail.NoReplyReason.empty()) return {MailOutcome::Ignored, mail.NoReplyReason};
    const ParsedRequest parsed = ParseRequest(mail.Body, config_.Verbs);
    switch (parsed.Verdict) {
    case RequestVerdict::NotARequest: return {MailOutcome::Ignored, "no request in the mail from " + mail.Sender};
    case RequestVerdict::Bad:
        send_(config_.Address, mail.Sender,
              MailTextForSending(*ErrorReply({config_.Address, mail.Sender}, FirstLine(mail.Body), parsed.Error)));
        return {MailOutcome::Answered, mail.Sender + ": bad request: " + parsed.Error};
    case RequestVerdict::Request: break;
    }
    return Answer(mail.Sender, parsed.Request);
}

HandledMail RequestHandler::Answer(const std::string& to, const GatewayRequest& request)
{
    const ReplyEnvelope envelope{config_.Address, to};
    const FetchResult fetched = fetch_(request.Url);
    ReplyMails mails;
    std::string note = to + ": " + request.Url;
    if (!fetched.Ok) {
        mails.push_back(ErrorReply(envelope, request.Url, fetched.Error));
        note += ": " + fetched.Error;
    } else {
        const FetchedDocument& document = fetched.Document;
        const bool page = request.Kind == RequestKind::Page ||
                          (request.Kind == RequestKind::Send && IsPageType(document.ContentType));
        const ReplyFormat format =
            request.Format == ReplyFormat::Default ? config_.Limits.DefaultFormat : request.Format;
        const int chunkKb = request.ChunkKb < 0 ? config_.Limits.DefaultChunkKb : request.ChunkKb;
        try {
            if (request.Kind == RequestKind::FtpList) mails.push_back(ListingReply(envelope, document));
            else if (page) mails.push_back(PageReply(envelope, document));
            // A split reply is uuencoded whatever the format: that is what the UUDecoder joins.
            else if (format == ReplyFormat::Mime && FitsOneMail(document.Data.size(), chunkKb))
                mails.push_back(MimeReply(envelope, document));
            else mails = UuencodedReplies(envelope, document, chunkKb, config_.Limits.MaxParts);
        } catch (const ReplyTooLarge& e) {
            mails.clear();
            mails.push_back(ErrorReply(envelope, request.Url, e.what()));
            note += std::string(": ") + e.what();
        }
        note += ": " + std::to_string(document.Data.size()) + " bytes";
    }
    for (auto& mail : mails) send_(config_.Address, to, MailTextForSending(*mail));
    return {MailOutcome::Answered, note + ", " + std::to_string(mails.size()) + " mail(s)"};
}

RequestHandler NetworkRequestHandler(const GatewayConfig& config)
{
    const FetchPolicy policy{config.Limits, config.Network};
    const SmtpSettings smtp = config.Smtp;
    return RequestHandler(
        config, [policy](const std::string& url) { return FetchUrl(url, policy); },
        [smtp](const std::string& from, const std::string& to, const std::string& text) {
            SendMailText(smtp, from, to, text);
        });
}
