// What the gateway takes from a received mail: who to answer, whether an
// answer is wanted at all, and the body lines that hold the request.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct RequestMail {
    std::string Sender;  // the From address; empty when there is none usable
    std::string Subject;
    std::string MessageId;  // as the mail names it; empty when it has none
    std::vector<std::string> Body;
    std::string Charset;  // of the body, lower-cased; empty when not declared
    // Why no answer may go back (a bounce, an automatic reply, a list mail,
    // no usable sender); empty when one may.
    std::string NoReplyReason;
};

// Decodes the mail with the program's message decoder. `gateway` is the
// gateway's own address: mail from it is never answered. The sender is
// `envelopeSender` when the mail server gave one (empty for a bounce),
// else the Return-Path the delivery agent wrote, else the From field.
RequestMail ReadRequestMail(const std::string& text, const std::string& gateway,
                            const std::optional<std::string>& envelopeSender = std::nullopt);

// An address that can stand in an SMTP envelope and a header as it is:
// local@domain of printable characters without blanks, quotes, brackets or
// line breaks, a domain of letters, digits, "-" and dots, at most 254 characters.
bool IsUsableAddress(const std::string& address);
