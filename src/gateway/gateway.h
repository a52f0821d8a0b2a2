// One received mail in, its replies out: the request is read, fetched and
// answered, or answered with the reason it cannot be served, or ignored
// when it is no request. Fetching and sending come in as functions, so the
// whole road runs in tests without a network.
//
// With a state store the replies of a request arrive once however often it
// is tried, and however many copies of it come at once: the request is
// claimed before any work, and the mails the relay took are recorded and
// not sent again. The store also keeps the limits, which are checked
// before the fetch.
#pragma once

#include "gateway/fetcher.h"
#include "gateway/gateway_config.h"
#include "gateway/request_mail.h"
#include "gateway/request_parser.h"
#include "gateway/reply_delivery.h"
#include "gateway/sending_limits.h"
#include "gateway/shared_state.h"
#include "gateway/state_store.h"

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// Fetches a URL, refusing a document larger than `maxBytes`.
using FetchFunction = std::function<FetchResult(const std::string& url, std::size_t maxBytes)>;
// Hands one mail text to the mail server; throws when it is not accepted:
// SendError marks a refusal for good, anything else one for now.
using SendFunction = std::function<void(const std::string& from, const std::string& to, const std::string& text)>;
using ClockFunction = std::function<std::time_t()>;

enum class MailOutcome {
    Ignored,   // no answer is due
    Answered,  // every reply was accepted, or the request was given up with a notice
    Refused,   // the relay refused a reply for good: the request ends unanswered
};

struct HandledMail {
    HandledMail(MailOutcome outcome = MailOutcome::Ignored, std::string note = {})
        : Outcome(outcome), Note(std::move(note))
    {
    }
    MailOutcome Outcome;
    std::string Note;     // what happened, for the log
    std::string Sender;   // whom the replies go to; empty when no one
    std::string Request;  // the request's first line; empty when there is none
    std::size_t BytesSent = 0;  // of the mails the relay took on this try
};

// A reply the relay refused for now: the mail is to be handled again later.
// `Mail` says what this try did (its Outcome means nothing).
class TryLater : public std::runtime_error {
public:
    explicit TryLater(HandledMail mail) : std::runtime_error(mail.Note), Mail(std::move(mail)) {}
    HandledMail Mail;
};

class RequestHandler {
public:
    RequestHandler(GatewayConfig config, FetchFunction fetch, SendFunction send);

    // Where the handler remembers what it sent and counts its limits;
    // without one every try starts afresh and nothing is counted. The
    // folder keeps everything, unless `shared` names where the records,
    // claims and counts live (hosts that share them); the kept texts of a
    // reply stay in the folder.
    void UseStateStore(std::shared_ptr<const StateStore> store, std::shared_ptr<const SharedState> shared = nullptr);
    void SetClock(ClockFunction now) { now_ = std::move(now); }

    // `envelopeSender` is the sender the mail server names (a pipe's
    // argument), answered instead of the mail's own fields; empty for a
    // bounce. Throws TryLater when a reply was refused for now. May run on
    // several threads at once.
    HandledMail Handle(const std::string& mailText, const std::optional<std::string>& envelopeSender = std::nullopt);

    const GatewayConfig& Config() const { return config_; }
    const StateStore* Store() const { return store_.get(); }

private:
    // Whom a request's mails go to, and what names it in them.
    struct ReplyTo {
        std::string Key;        // the request's key in the store
        std::string To;         // its sender
        std::string RequestId;  // its Message-ID where it may be repeated; empty when not
    };
    // The bytes a request's fetch may bring: what the request can use
    // (Wanted), and what the day's allowance leaves of it (Allowed).
    struct FetchBudget {
        std::size_t Allowed = 0, Wanted = 0;
    };
    struct BuiltReplies {
        std::vector<std::string> Texts;
        std::size_t FetchedBytes = 0;
    };

    HandledMail Answer(const std::string& mailText, const RequestMail& mail, const ParsedRequest& parsed);
    HandledMail AnswerClaimed(RequestState& state, const RequestMail& mail, const ParsedRequest& parsed);
    std::size_t FetchAllowance(const ParsedRequest& parsed) const;
    int ChunkKbOf(const GatewayRequest& request) const;
    std::string TooLargeReason(const GatewayRequest& request, const FetchBudget& budget, const std::string& error) const;
    BuiltReplies Replies(const ReplyTo& reply, const ParsedRequest& parsed, const std::string& firstLine,
                         const FetchBudget& budget, std::string& note);
    HandledMail Deliver(RequestState& state, const ReplyTo& reply, const std::vector<std::string>& texts,
                        const std::string& note);
    std::size_t SendGiveUpNotice(const ReplyTo& reply);
    HandledMail OverLimit(RequestState& state, const ReplyTo& reply, const SendingLimits& limits,
                          const std::string& mailbox, const LimitDecision& decision);
    std::size_t SendNotice(const ReplyTo& reply, const std::string& messageId, const std::string& about,
                           const std::string& reason);

    GatewayConfig config_;
    FetchFunction fetch_;
    SendFunction send_;
    std::shared_ptr<const StateStore> store_;
    std::shared_ptr<const SharedState> shared_;
    ClockFunction now_ = [] { return std::time(nullptr); };
    // The mail library keeps process-wide state (the installed decoder, the
    // boundary generator): reading and building mails run one at a time in
    // the process, whichever handler runs them, while fetching and sending,
    // where the time goes, run side by side.
    inline static std::mutex library_;
};

// The handler of the real gateway: libcurl for fetching and sending.
RequestHandler NetworkRequestHandler(const GatewayConfig& config);
