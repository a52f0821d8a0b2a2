// Handing a reply to the SMTP server with libcurl's SMTP client.
#pragma once

#include "gateway/gateway_config.h"

#include <stdexcept>
#include <string>

// The server did not take the mail; the text says why. Permanent when it
// refused for good (a 5xx answer, an address it can never take): sending
// again would change nothing. Otherwise (a 4xx answer, no connection, a
// dialogue cut short) a later try may succeed.
class SendError : public std::runtime_error {
public:
    SendError(const std::string& what, bool permanent) : std::runtime_error(what), permanent_(permanent) {}
    bool Permanent() const { return permanent_; }

private:
    bool permanent_;
};

// Sends `text` (a whole mail, dots not doubled) from `from` to `to`; both
// must be usable addresses. Throws SendError unless the server accepted it.
void SendMailText(const SmtpSettings& server, const std::string& from, const std::string& to,
                  const std::string& text);
