// Handing a reply to the SMTP server with libcurl's SMTP client.
#pragma once

#include "gateway/gateway_config.h"

#include <stdexcept>
#include <string>

// The server did not take the mail; the text says why.
class SendError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sends `text` (a whole mail, dots not doubled) from `from` to `to`; both
// must be usable addresses. Throws SendError unless the server accepted it.
void SendMailText(const SmtpSettings& server, const std::string& from, const std::string& to,
                  const std::string& text);
