#include "gateway/gateway.h"

#include "base/text_util.h"
#include "gateway/reply_builder.h"
#include "gateway/request_mail.h"
#include "gateway/request_parser.h"
#include "gateway/sending_limits.h"
#include "gateway/smtp_sender.h"
#include "mail/mail_text.h"
#include "mail/uucode.h"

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
std::string RequestKeyText(const RequestMail& mail, const std::string& text)
{
    return mail.MessageId.empty() ? "text\n" + text : "id\n" + mail.Sender + "\n" + mail.MessageId;
}

// The Message-ID of the reply mail `what` of a request: the same on every
// try, so a mail a relay took twice is still one mail to the reader.
std::string ReplyMessageId(const std::string& key, const std::string& what, const std::string& gateway)
{
    const auto at = gateway.rfind('@');
    return "<" + key + "." + what + "@" + gateway.substr(at + 1) + ">";
}

// A reply's own Message-ID, and the request it answers, so that the
// sender's program can tell its answers from a stranger's mail.
void SetReplyFields(TmsMessage& mail, const std::string& id, const std::string& requestId)
{
    TmsHeaders& headers = mail.Headers();
    for (int i = 0; i < headers.Count(); ++i)
        for (const char* field : {"Message-ID:", "In-Reply-To:", "References:"})
            if (mstext::StartsWithNoCase(headers.Get(i), field)) {
                headers.Delete(i--);
                break;
            }
    headers.Add("Message-ID: " + id);
    if (requestId.empty()) return;
    headers.Add("In-Reply-To: " + requestId);
    headers.Add("References: " + requestId);
}

// The most file data a reply in parts of chunkKb KiB can carry in
// maxParts mails: uuencoded lines of 45 bytes, 63 with their CR LF.
std::size_t SplitReplyCapacity(int chunkKb, int maxParts)
{
    const std::size_t lineBytes = 1 + kUULineBytes / 3 * 4 + 2;
    const std::size_t linesPerPart = static_cast<std::size_t>(chunkKb) * 1024 / lineBytes + 1;
    return static_cast<std::size_t>(maxParts) * linesPerPart * kUULineBytes;
}

std::size_t TotalBytes(const std::vector<std::string>& texts)
{
    std::size_t bytes = 0;
    for (const auto& text : texts) bytes += text.size();
    return bytes;
}

// What a notice of a limit says.
std::string LimitNotice(const LimitHit& hit)
{
    const std::string limit = std::to_string(hit.Value) + " " + hit.What + (hit.Hourly ? " an hour" : " a day");
    return (hit.Overall ? "the gateway has reached its limit of " + limit + " for all its users"
                        : "this address has reached the gateway's limit of " + limit) +
           "; requests sent " + (hit.Hourly ? "before the end of this hour" : "before midnight") +
           " (UTC) get no answer, not even this one again";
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

void RequestHandler::UseStateStore(std::shared_ptr<const StateStore> store, std::shared_ptr<const SharedState> shared)
{
    store_ = std::move(store);
    shared_ = shared ? std::move(shared) : store_ ? std::make_shared<FolderState>(*store_) : nullptr;
}

HandledMail RequestHandler::Handle(const std::string& mailText, const std::optional<std::string>& envelopeSender)
{
    if (mailText.size() > config_.Limits.MaxRequestBytes) return {MailOutcome::Ignored, "too long for a request"};
    RequestMail mail;
    ParsedRequest parsed;
    {
        const std::lock_guard lock(library_);
        mail = ReadRequestMail(mailText, config_.Address, envelopeSender);
        if (mail.NoReplyReason.empty())
            mail.NoReplyReason = LocalSenderReason(mail.Sender, config_.Address, config_.AnswerOwnDomain);
        if (mail.NoReplyReason.empty()) parsed = ParseRequest(mail.Body, config_.Verbs, mail.Charset);
    }
    if (!mail.NoReplyReason.empty()) return {MailOutcome::Ignored, mail.NoReplyReason};
    // Whatever the end, the log names whom and what for.
    const auto named = [&](HandledMail handled) {
        handled.Sender = mail.Sender;
        handled.Request = FirstLine(mail.Body);
        return handled;
    };
    // Before any work or count: a forged sender costs nothing and uses up
    // no one's allowance.
    const std::string unvouched = UnvouchedSenderReason(
        config_.Senders, {mail.From, mail.Sender, mail.AuthenticationResults}, config_.Limits.RecipientDelimiter);
    if (!unvouched.empty()) return named({MailOutcome::Ignored, unvouched});
    if (parsed.Verdict == RequestVerdict::NotARequest) return named({MailOutcome::Ignored, "no request in the mail"});
    try {
        return named(Answer(mailText, mail, parsed));
    } catch (TryLater& later) {
        throw TryLater(named(std::move(later.Mail)));
    }
}

HandledMail RequestHandler::Answer(const std::string& mailText, const RequestMail& mail, const ParsedRequest& parsed)
{
    const std::string keyText = RequestKeyText(mail, mailText);
    RequestState state(shared_.get(), store_.get(), StateKey(keyText), LegacyStateKey(keyText), now_());
    // What needs no claim is decided by reading alone: a flood of requests
    // that get no answer writes nothing.
    if (state.Finished()) return {MailOutcome::Ignored, "answered before"};
    if (shared_ && !state.Counted() &&
        shared_->Limits(config_.Limits, state.Name())
            ->Told(SenderMailbox(mail.Sender, config_.Limits.RecipientDelimiter), now_()))
        return {MailOutcome::Ignored, "over a limit: told before"};
    switch (state.Claim(now_(), config_.State.StaleClaimSeconds)) {
    case ClaimEnd::Finished: return {MailOutcome::Ignored, "answered before"};
    case ClaimEnd::Busy: throw TryLater({MailOutcome::Ignored, "another run is answering the same request"});
    case ClaimEnd::Claimed: break;
    }
    try {
        return AnswerClaimed(state, mail, parsed);
    } catch (const TryLater&) {
        throw;
    } catch (const std::exception&) {
        // The state could not be read or written (a full disk, Redis gone):
        // the claim is given up when it still can be, so that the next try
        // need not wait for it to go stale.
        try {
            state.Release();
        } catch (const std::exception&) {
        }
        throw;
    }
}

HandledMail RequestHandler::AnswerClaimed(RequestState& state, const RequestMail& mail, const ParsedRequest& parsed)
{
    const ReplyTo reply{state.Key(), mail.Sender, EchoedMessageId(mail.MessageId)};
    std::string note;
    std::optional<std::vector<std::string>> texts = state.KeptTexts();
    const std::size_t wanted = FetchAllowance(parsed);
    if (texts) {
        note += "the rest of an earlier reply";
    } else if (!shared_ || state.Counted()) {
        texts = Replies(reply, parsed, FirstLine(mail.Body), {wanted, wanted}, note).Texts;
    } else {
        const auto limits = shared_->Limits(config_.Limits, state.Name());
        const std::string mailbox = SenderMailbox(mail.Sender, config_.Limits.RecipientDelimiter);
        const LimitDecision before = limits->BeforeWork(mailbox, wanted, now_());
        if (before.Verdict != LimitVerdict::Allowed) return OverLimit(state, reply, *limits, mailbox, before);
        if (before.Counted) {
            // An earlier try was counted and died before it noted so.
            texts = Replies(reply, parsed, FirstLine(mail.Body), {wanted, wanted}, note).Texts;
        } else {
            BuiltReplies built = Replies(reply, parsed, FirstLine(mail.Body), {before.FetchBytes, wanted}, note);
            limits->AfterFetch(mailbox, before.FetchBytes, built.FetchedBytes, now_());
            const LimitDecision sending =
                limits->ReserveSending(mailbox, built.Texts.size(), TotalBytes(built.Texts), now_());
            if (sending.Verdict != LimitVerdict::Allowed) return OverLimit(state, reply, *limits, mailbox, sending);
            texts = std::move(built.Texts);
        }
        state.MarkCounted();
    }
    return Deliver(state, reply, *texts, note);
}

int RequestHandler::ChunkKbOf(const GatewayRequest& request) const
{
    return FittingChunkKb(request.ChunkKb < 0 ? config_.Limits.DefaultChunkKb : request.ChunkKb,
                          config_.Smtp.MaxMailBytes);
}

// What a request's fetch may bring: a file no more than its reply's parts
// can carry, so a file too large for them is refused by its length
// instead of downloaded. 0 for a request that fetches nothing.
std::size_t RequestHandler::FetchAllowance(const ParsedRequest& parsed) const
{
    if (parsed.Verdict != RequestVerdict::Request) return 0;
    const GatewayRequest& request = parsed.Request;
    if (request.Kind != RequestKind::File && request.Kind != RequestKind::FtpFile) return config_.Limits.MaxBytes;
    return std::min(config_.Limits.MaxBytes, SplitReplyCapacity(ChunkKbOf(request), config_.Limits.MaxParts));
}

// Why a fetch stopped at its limit, by the limit that was the smallest.
std::string RequestHandler::TooLargeReason(const GatewayRequest& request, const FetchBudget& budget,
                                           const std::string& error) const
{
    if (budget.Allowed < budget.Wanted)
        return "larger than the " + std::to_string(budget.Allowed) +
               " bytes the gateway may still fetch for this address today";
    if (budget.Wanted < config_.Limits.MaxBytes)
        return "the file needs more than the " + std::to_string(config_.Limits.MaxParts) + " mails of " +
               std::to_string(ChunkKbOf(request)) + " KiB the gateway sends: ask for larger parts";
    return error;
}

RequestHandler::BuiltReplies RequestHandler::Replies(const ReplyTo& reply, const ParsedRequest& parsed,
                                                     const std::string& firstLine, const FetchBudget& budget,
                                                     std::string& note)
{
    const ReplyEnvelope envelope{config_.Address, reply.To};
    ReplyMails mails;
    BuiltReplies built;
    if (parsed.Verdict == RequestVerdict::Bad) {
        note += "bad request: " + parsed.Error;
        const std::lock_guard lock(library_);
        mails.push_back(ErrorReply(envelope, firstLine, parsed.Error));
    } else {
        note += parsed.Request.Url;
        FetchResult fetched = fetch_(parsed.Request.Url, budget.Allowed);
        built.FetchedBytes = fetched.BytesFetched;
        if (fetched.TooLarge) fetched.Error = TooLargeReason(parsed.Request, budget, fetched.Error);
        const std::lock_guard lock(library_);
        mails = BuildReplies(envelope, parsed.Request, fetched, config_.Limits, config_.Smtp.MaxMailBytes, note);
    }
    const std::lock_guard lock(library_);
    for (std::size_t i = 0; i < mails.size(); ++i) {
        SetReplyFields(*mails[i], ReplyMessageId(reply.Key, std::to_string(i + 1), config_.Address), reply.RequestId);
        built.Texts.push_back(MailTextForSending(*mails[i]));
        mails[i].reset();  // a split file is held once, as texts
    }
    return built;
}

HandledMail RequestHandler::Deliver(RequestState& state, const ReplyTo& reply, const std::vector<std::string>& texts,
                                    const std::string& note)
{
    std::size_t bytes = 0;
    const DeliveryResult result = state.Send(texts, [&](const std::string& text) {
        send_(config_.Address, reply.To, text);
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
    if (now_() - state.FirstTry() < config_.State.GiveUpSeconds) {
        state.Release();
        throw TryLater(handled(MailOutcome::Ignored, "; refused for now: " + result.Error));
    }
    bytes += SendGiveUpNotice(reply);
    state.Finish("given up");
    return handled(MailOutcome::Answered, "; given up after refusals since " + std::to_string(state.FirstTry()));
}

std::size_t RequestHandler::SendGiveUpNotice(const ReplyTo& reply)
{
    if (shared_ && !shared_->Limits(config_.Limits)->ReserveNotice(now_())) return 0;
    return SendNotice(reply, ReplyMessageId(reply.Key, "given-up", config_.Address), "your request",
                      "the reply could not be delivered for " + std::to_string(config_.State.GiveUpSeconds / 3600) +
                          " hours; the gateway gave up");
}

// A request refused by a limit leaves no record: the sender's record says
// whether it was told. Its notice stays its own until it went, and the
// request stays claimed until then, so that a try killed before sending it
// leaves it to the request's next try, and a copy of the request waits
// instead of sending it as well.
HandledMail RequestHandler::OverLimit(RequestState& state, const ReplyTo& reply, const SendingLimits& limits,
                                      const std::string& mailbox, const LimitDecision& decision)
{
    if (decision.Verdict == LimitVerdict::Silent) {
        state.Forget();
        return {MailOutcome::Ignored, "over a limit: told before, or the hour's notices are spent"};
    }
    const LimitHit& hit = decision.Hit;
    const std::string period = hit.Hourly ? "hour-" + std::to_string(now_() / 3600) : "day-" + std::to_string(now_() / (24 * 3600));
    HandledMail handled{MailOutcome::Answered, "over the limit of " + std::to_string(hit.Value) + " " + hit.What +
                                                   (hit.Hourly ? " an hour" : " a day") +
                                                   (hit.Overall ? " for all" : "") + ", notice sent"};
    // A try that sent the notice and could not mark it (Redis went away)
    // noted that in its host's folder: the next try only marks it.
    if (!state.Noticed()) {
        handled.BytesSent = SendNotice(reply, ReplyMessageId(StateKey(reply.To), "limit-" + period, config_.Address),
                                       hit.Hourly ? "your requests of this hour" : "your requests of today",
                                       LimitNotice(hit));
        state.MarkNoticed();
    }
    limits.NoticeSent(mailbox, hit, now_());
    state.Forget();
    return handled;
}

// One try only: a notice ends its request whether it arrives or not (the
// relay that refused the reply may refuse this as well). The bytes the
// relay took: 0 when it took nothing.
std::size_t RequestHandler::SendNotice(const ReplyTo& reply, const std::string& messageId, const std::string& about,
                                       const std::string& reason)
{
    std::string text;
    {
        const std::lock_guard lock(library_);
        auto mail = ErrorReply({config_.Address, reply.To}, about, reason);
        SetReplyFields(*mail, messageId, reply.RequestId);
        text = MailTextForSending(*mail);
    }
    try {
        send_(config_.Address, reply.To, text);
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
        config, [policy](const std::string& url, std::size_t maxBytes) { return FetchUrl(url, policy, maxBytes); },
        [smtp](const std::string& from, const std::string& to, const std::string& text) {
            SendMailText(smtp, from, to, text);
        });
}
