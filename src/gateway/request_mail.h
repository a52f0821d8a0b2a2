// What the gateway takes from a received mail: who to answer, whether an
// answer is wanted at all, and the body lines that hold the request.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct RequestMail {
    std::string Sender;  // whom a reply goes to; empty when there is none usable
    std::string From;    // the From field's address; empty when it is not one usable address
    std::string Subject;
    std::string MessageId;  // as the mail names it; empty when it has none
    std::vector<std::string> Body;
    // The values of the Authentication-Results fields, topmost first.
    std::vector<std::string> AuthenticationResults;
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

// Why `sender` is a local address, which the gateway does not answer: a
// domain without a dot (root@localhost), a local-only name
// (*.localhost, *.localdomain, *.local), or, unless `answerOwnDomain`,
// the gateway's own domain, where a reply reaches the host's own
// mailboxes. Empty when it is none.
std::string LocalSenderReason(const std::string& sender, const std::string& gateway, bool answerOwnDomain);

// The Message-ID as a reply may repeat it in In-Reply-To and References:
// "<left@right>" of at most 250 characters, both sides of letters, digits,
// dots and the other characters of an atom. Anything else (blanks, line
// breaks, comments, a second id) is not repeated: empty.
std::string EchoedMessageId(const std::string& messageId);

// The mailbox a sender's limits count against: the address in lower case,
// its local part cut at the first of `delimiters` ("Ann+news@Example.ORG"
// counts as "ann@example.org"). An address that is nothing but a tag
// keeps its local part.
std::string SenderMailbox(const std::string& address, const std::string& delimiters);

// An address that can stand in an SMTP envelope and a header as it is:
// local@domain of printable characters without blanks, quotes, brackets or
// line breaks, a domain of letters, digits, "-" and dots, at most 254 characters.
bool IsUsableAddress(const std::string& address);
