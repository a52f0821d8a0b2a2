// Whom the gateway answers. A From field proves nothing, so with
// `authenticated` a request is answered only when the operator's own mail
// server vouches for its sender in an Authentication-Results field of its
// authserv-id: a DKIM signature that passed for the From's domain, or an
// SPF pass for an envelope sender of that domain. With `allow-list` only
// the listed addresses and domains are answered; `any` answers everyone.
#pragma once

#include <string>
#include <vector>

enum class SenderRequirement { Any, Authenticated, AllowList };

struct SenderSettings {
    SenderRequirement Require = SenderRequirement::Any;
    // The authserv-id the operator's mail server writes; fields of any
    // other id are a stranger's words.
    std::string AuthServId;
    // The allow list's file, and what it lists: "ann@example.org" (a
    // mailbox, tags removed, lower case) or "@example.org" (a domain).
    std::string AllowListFile;
    std::vector<std::string> AllowList;
    bool operator==(const SenderSettings&) const = default;
};

// What the check reads of a mail.
struct SenderEvidence {
    std::string From;           // the From field's address; empty when none is usable
    std::string ReplyTo;        // whom the reply would go to (the envelope sender)
    std::vector<std::string> AuthenticationResults;  // the fields' values, topmost first
};

// Why the sender is not answered; empty when it is. `delimiters` start a
// tag in a local part (RecipientDelimiter).
std::string UnvouchedSenderReason(const SenderSettings& settings, const SenderEvidence& evidence,
                                  const std::string& delimiters);

// Whether two domains are aligned, relaxed: the same, or one inside the
// other where the outer one has at least two labels ("mail.example.org"
// and "example.org"). Without a public-suffix list, two sibling
// subdomains of one organisation are not taken as aligned.
bool AlignedDomains(const std::string& a, const std::string& b);

// One line of an allow list, normalised ("Ann+x@Example.ORG" ->
// "ann@example.org", "@Example.org" -> "@example.org"); empty for a line
// that is no address or "@domain".
std::string AllowListEntry(const std::string& line, const std::string& delimiters);
