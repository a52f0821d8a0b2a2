#include "gateway/gateway.h"

#include "base/text_util.h"
#include "gateway/reply_builder.h"
#include "gateway/request_mail.h"
#include "gateway/request_parser.h"
#include "gateway/sending_limits.h"
#include "gateway/smtp_sender.h"
#include "mail/mail_text.h"

#include <algorithm>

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

// A request is known by its sender and Message-ID, so that a forger who
// reuses someone's Message-ID cannot end that person's request; a mail
// without one by its whole text.
std::string RequestKey(const RequestMail& mail, const std::string& text)
{
    return StateKey(mail.MessageId.empty() ? "text\n" + text : "id\n" + mail.Sender + "\n" + mail.MessageId);
}

// The Message-ID of the reply mail `what` of a request: the same on every
// try, so a mail a relay took twice is still one mail to the reader.
std::string ReplyMessageId(const std::string& key, const std::string& what, const std::string& gateway)
{
    const auto at = gateway.rfind('@');
    return "<" + key + "." + what + "@" + gateway.substr(at + 1) + ">";
}

void SetMessageId(TmsMessage& mail, const std::string& id)
{
    TmsHeaders& headers = mail.Headers();
    for (int i = 0; i < headers.Count(); ++i)
        if (mstext::StartsWithNoCase(headers.Get(i), "Message-ID:")) headers.Delete(i--);
    headers.Add("Message-ID: " + id);
}

ReplyMails BuildReplies(const ReplyEnvelope& envelope, const GatewayRequest& request, const FetchResult& fetched,
                        const GatewayLimits& limits, std::size_t maxMailBytes, std::string& note)
{
    ReplyMails mails;
    if (!fetched.Ok) {
        mails.push_back(ErrorReply(envelope, request.Url, fetched.Error));
        note += ": " + fetched.Error;
        return mails;
    }
    const FetchedDocument& document = fetched.Document;
    const bool page =
        request.Kind == RequestKind::Page || (request.Kind == RequestKind::Send && IsPageType(document.ContentType));
    const ReplyFormat format = request.Format == ReplyFormat::Default ? limits.DefaultFormat : request.Format;
    const int chunkKb = FittingChunkKb(request.ChunkKb < 0 ? limits.DefaultChunkKb : request.ChunkKb, maxMailBytes);
    const std::size_t maxReplyBytes = std::min(limits.MaxReplyBytes, maxMailBytes);
    try {
        if (request.Kind == RequestKind::FtpList) mails.push_back(ListingReply(envelope, document, maxReplyBytes));
        else if (page) mails.push_back(PageReply(envelope, document, maxReplyBytes));
        // A split reply is uuencoded whatever the format: that is what the UUDecoder joins.
        else if (format == ReplyFormat::Mime && FitsOneMail(document.Data.size(), chunkKb))
            mails.push_back(MimeReply(envelope, document));
        else mails = UuencodedReplies(envelope, document, chunkKb, limits.MaxParts);
    } catch (const ReplyTooLarge& e) {
        mails.clear();
        mails.push_back(ErrorReply(envelope, request.Url, e.what()));
        note += std::string(": ") + e.what();
    }
    note += ": " + std::to_string(document.Data.size()) + " bytes";
    return mails;
}

}  // namespace

RequestHandler::RequestHandler(GatewayConfig config, FetchFunction fetch, SendFunction send)
    : config_(std::move(config)), fetch_(std::move(fetch)), send_(std::move(send))
{
}

HandledMail RequestHandler::Handle(const std::string& mailText, const std::optional<std::string>& envelopeSender)
{
    if (mailText.size() > config_.Limits.MaxRequestBytes) return {MailOutcome::Ignored, "too long for a request"};
    RequestMail mail;
    ParsedRequest parsed;
    {
        const std::lock_guard lock(library_);
        mail = ReadRequestMail(mailText, config_.Address, envelopeSender);
        if (mail.NoReplyReason.empty()) parsed = ParseRequest(mail.Body, config_.Verbs, mail.Charset);
    }
    if (!mail.NoReplyReason.empty()) return {MailOutcome::Ignored, mail.NoReplyReason};
    // Whatever the end, the log names whom and what for.
    const auto named = [&](HandledMail handled) {
        handled.Sender = mail.Sender;
        handled.Request = FirstLine(mail.Body);
        return handled;
    };
    if (parsed.Verdict == RequestVerdict::NotARequest) return named({MailOutcome::Ignored, "no request in the mail"});
    try {
        return named(Answer(mailText, mail, parsed));
    } catch (TryLater& later) {
        throw TryLater(named(std::move(later.Mail)));
    }
}

HandledMail RequestHandler::Answer(const std::string& mailText, const RequestMail& mail, const ParsedRequest& parsed)
{
    const std::string key = RequestKey(mail, mailText);
    RequestState state(store_.get(), key, now_());
    if (state.Finished()) return {MailOutcome::Ignored, "answered before"};
    std::string note;
    std::optional<std::vector<std::string>> texts = state.KeptTexts();
    if (texts) {
        note += "the rest of an earlier reply";
    } else {
        const bool count = store_ && !state.Counted();
        if (count) {
            const LimitVerdict verdict = CheckSending(*store_, config_.Limits, mail.Sender, now_());
            if (verdict != LimitVerdict::Allowed) return OverLimit(state, mail.Sender, verdict);
        }
        texts = Replies(key, mail.Sender, parsed, FirstLine(mail.Body), note);
        if (count) {
            std::size_t bytes = 0;
            for (const auto& text : *texts) bytes += text.size();
            const LimitVerdict verdict = ReserveSending(*store_, config_.Limits, mail.Sender, texts->size(), bytes, now_());
            if (verdict != LimitVerdict::Allowed) return OverLimit(state, mail.Sender, verdict);
            state.MarkCounted();
        }
    }
    return Deliver(state, key, mail.Sender, *texts, note);
}

std::vector<std::string> RequestHandler::Replies(const std::string& key, const std::string& to,
                                                 const ParsedRequest& parsed, const std::string& firstLine,
                                                 std::string& note)
{
    const ReplyEnvelope envelope{config_.Address, to};
    ReplyMails mails;
    if (parsed.Verdict == RequestVerdict::Bad) {
        note += "bad request: " + parsed.Error;
        const std::lock_guard lock(library_);
        mails.push_back(ErrorReply(envelope, firstLine, parsed.Error));
    } else {
        note += parsed.Request.Url;
        const FetchResult fetched = fetch_(parsed.Request.Url);
        const std::lock_guard lock(library_);
        mails = BuildReplies(envelope, parsed.Request, fetched, config_.Limits, config_.Smtp.MaxMailBytes, note);
    }
    const std::lock_guard lock(library_);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < mails.size(); ++i) {
        SetMessageId(*mails[i], ReplyMessageId(key, std::to_string(i + 1), config_.Address));
        texts.push_back(MailTextForSending(*mails[i]));
        mails[i].reset();  // a split file is held once, as texts
    }
    return texts;
}

HandledMail RequestHandler::Deliver(RequestState& state, const std::string& key, const std::string& to,
                                    const std::vector<std::string>& texts, const std::string& note)
{
    std::size_t bytes = 0;
    const DeliveryResult result = state.Send(texts, [&](const std::string& text) {
        send_(config_.Address, to, text);
        bytes += text.size();
    });
    const std::string sent = ", " + std::to_string(result.Taken) + " of " + std::to_string(texts.size()) + " mail(s) sent";
    const auto handled = [&](MailOutcome outcome, const std::string& end) {
        HandledMail mail{outcome, note + sent + end};
        mail.BytesSent = bytes;
        return mail;
    };
    switch (result.End) {
    case DeliveryEnd::Delivered: state.Finish("answered"); return handled(MailOutcome::Answered, "");
    case DeliveryEnd::Refused:
        state.Finish("refused");
        return handled(MailOutcome::Refused, "; refused for good: " + result.Error);
    case DeliveryEnd::Later: break;
    }
    if (now_() - state.FirstTry() < config_.State.GiveUpSeconds)
        throw TryLater(handled(MailOutcome::Ignored, "; refused for now: " + result.Error));
    bytes += SendGiveUpNotice(key, to);
    state.Finish("given up");
    return handled(MailOutcome::Answered, "; given up after refusals since " + std::to_string(state.FirstTry()));
}

std::size_t RequestHandler::SendGiveUpNotice(const std::string& key, const std::string& to)
{
    return SendNotice(to, ReplyMessageId(key, "given-up", config_.Address), "your request",
                      "the reply could not be delivered for " + std::to_string(config_.State.GiveUpSeconds / 3600) +
                          " hours; the gateway gave up");
}

HandledMail RequestHandler::OverLimit(RequestState& state, const std::string& to, LimitVerdict verdict)
{
    state.Finish("over a limit");
    if (verdict == LimitVerdict::Silent) return {MailOutcome::Ignored, "over a daily limit, noticed before"};
    const std::string day = std::to_string(now_() / (24 * 3600));
    HandledMail handled{MailOutcome::Answered, "over a daily limit, notice sent"};
    handled.BytesSent =
        SendNotice(to, ReplyMessageId(StateKey(to), "limit-" + day, config_.Address), "your requests of today",
                   "this address has reached the gateway's limit of mails or bytes for today; requests sent before "
                   "midnight (UTC) get no answer, not even this one again");
    return handled;
}

// One try only: a notice ends its request whether it arrives or not (the
// relay that refused the reply may refuse this as well). The bytes the
// relay took: 0 when it took nothing.
std::size_t RequestHandler::SendNotice(const std::string& to, const std::string& messageId, const std::string& about,
                                       const std::string& reason)
{
    std::string text;
    {
        const std::lock_guard lock(library_);
        auto mail = ErrorReply({config_.Address, to}, about, reason);
        SetMessageId(*mail, messageId);
        text = MailTextForSending(*mail);
    }
    try {
        send_(config_.Address, to, text);
        return text.size();
    } catch (const std::exception&) {
        return 0;
    }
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
