// Which mails from the gateways' addresses are replies at all. A From line
// proves nothing, so a mail is taken only when its In-Reply-To or
// References names a request sent from here (an id no stranger can
// guess) and its one sender is the gateway that request went to. The rest
// is left alone on the server and counted for the user, who may still
// decode it by hand.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mail/sent_requests.h"

struct ReplyTie {
    const SentRequest* request = nullptr;  // the request answered; none for a stranger's mail
    std::string sender;                    // the From mailbox, lower case; empty when unclear
    std::string messageId;                 // the mail's own, when well-formed
};

// The raw value of the header field `name` (case-insensitive) in a mail's
// header lines, its folded lines joined; empty when missing. `count` gets
// how many times the field occurs. Reads up to the first empty line.
std::string RawField(std::string_view header, std::string_view name, int* count = nullptr);

// The mail's own Message-ID when it has exactly one well-formed; else empty.
std::string MessageIdOf(std::string_view header);

// The request the header names, when its sender is that request's gateway.
ReplyTie TieOfReply(std::string_view header, const SentRequests& requests);

class ReplyScreen {
public:
    enum class Verdict { Take, Known, Stranger };

    // `handled` tells whether a reply's Message-ID was handled before.
    ReplyScreen(const SentRequests& requests, std::function<bool(const std::string& id)> handled);

    // Judges a mail by its header (the reply fields are enough).
    Verdict Judge(std::string_view header);
    // One line for each sender of mails that answer no request:
    // "2 mails from pages@gw.example answer no request sent from here;
    // they were left alone".
    std::vector<std::string> StrangerLines() const;

private:
    const SentRequests& requests_;
    std::function<bool(const std::string& id)> handled_;
    std::map<std::string, std::size_t> strangers_;  // by sender, bounded
};
