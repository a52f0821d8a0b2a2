// One received mail in, its replies out: the request is read, fetched and
// answered, or answered with the reason it cannot be served, or ignored
// when it is no request. Fetching and sending come in as functions, so the
// whole road runs in tests without a network.
#pragma once

#include "gateway/fetcher.h"
#include "gateway/gateway_config.h"
#include "gateway/request_parser.h"

#include <functional>
#include <string>

using FetchFunction = std::function<FetchResult(const std::string& url)>;
// Hands one mail text to the mail server; throws when it is not accepted.
using SendFunction = std::function<void(const std::string& from, const std::string& to, const std::string& text)>;

enum class MailOutcome { Ignored, Answered };

struct HandledMail {
    MailOutcome Outcome = MailOutcome::Ignored;
    std::string Note;  // one line for the log
};

class RequestHandler {
public:
    RequestHandler(GatewayConfig config, FetchFunction fetch, SendFunction send);

    // Throws when a reply was not accepted by the mail server: the mail is
    // then to be handled again later.
    HandledMail Handle(const std::string& mailText);

    const GatewayConfig& Config() const { return config_; }

private:
    HandledMail Answer(const std::string& to, const GatewayRequest& request);

    GatewayConfig config_;
    FetchFunction fetch_;
    SendFunction send_;
};

// The handler of the real gateway: libcurl for fetching and sending.
RequestHandler NetworkRequestHandler(const GatewayConfig& config);
