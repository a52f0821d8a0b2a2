/*
 * Decides whether a request's sender is answered, returning a reason text when it is not and an
 * empty string when it is. UnvouchedSenderReason picks the check by the configured requirement.
 * The `authenticated` check first requires the From and the reply address to align, then looks for
 * a DKIM or SPF pass, written by the operator's server, whose domain aligns with the From's. The
 * `allow-list` check compares the reply's mailbox and its "@domain" form with entries that
 * AllowListEntry normalised the same way.
 */
#include "gateway/sender_check.h"

#include "mail/authentication_results.h"
#include "gateway/request_mail.h"
#include "mail/mail_text.h"

#include <algorithm>
#include <optional>

using mstext::Lower;

namespace {

// Takes what follows the last '@', lower-cased; with no '@', rfind gives npos and npos + 1 wraps
// to 0, so the whole text is taken.
std::string DomainOf(const std::string& address) { return Lower(address.substr(address.rfind('@') + 1)); }

// True when `inner` ends in '.' plus `outer`, with at least one character before that dot and a
// dot inside `outer`: "mail.example.org" is inside "example.org", but "badexample.org" is not, and
// nothing is inside "org".
bool Inside(const std::string& inner, const std::string& outer)
{
    return outer.find('.') != std::string::npos && inner.size() > outer.size() + 1 &&
           inner.compare(inner.size() - outer.size(), std::string::npos, outer) == 0 &&
           inner[inner.size() - outer.size() - 1] == '.';
}

// The results of one method that the mail server wrote: those of the
// topmost field of its authserv-id that reports the method. A sender's
// own fields stand below the server's, so they are never reached when the
// server reports the method for every mail.
struct ServerVerdicts {
    std::optional<std::vector<AuthResult>> Dkim, Spf;
};

// Fields that fail to parse or carry another authserv-id (compared case-insensitively) are
// skipped. For each method, the first matching field with any result of it supplies all that
// field's results of the method; later fields never replace them. The loop stops once both methods
// are filled.
ServerVerdicts VerdictsOf(const std::vector<std::string>& fields, const std::string& authServId)
{
    ServerVerdicts verdicts;
    const std::string id = Lower(authServId);
    for (const std::string& value : fields) {
        if (verdicts.Dkim && verdicts.Spf) break;
        const std::optional<AuthResultsField> field = ParseAuthenticationResults(value);
        if (!field || Lower(field->AuthServId) != id) continue;
        // Each pair points at the optional that its method fills, so one body serves both methods.
        for (auto [method, found] : {std::pair{"dkim", &verdicts.Dkim}, {"spf", &verdicts.Spf}}) {
            if (*found) continue;
            std::vector<AuthResult> results;
            for (const AuthResult& result : field->Results)
                if (result.Method == method) results.push_back(result);
            if (!results.empty()) *found = std::move(results);
        }
    }
    return verdicts;
}

// The domain a DKIM result speaks for: its d= tag, else the domain of its i= tag.
std::string SigningDomain(const AuthResult& result)
{
    // With neither d= nor i= the domain is empty, and AlignedDomains never aligns an empty domain.
    const std::string d = result.Value("header.d");
    return Lower(d.empty() ? DomainOf(result.Value("header.i")) : d);
}

std::string SpfDomain(const AuthResult& result)
{
    // No smtp.mailfrom gives an empty domain, so such an SPF result can never align.
    const std::string from = result.Value("smtp.mailfrom");
    return from.empty() ? std::string() : DomainOf(from);
}

// "dkim=pass (other.example), spf=fail" for the log.
std::string Describe(const char* method, const std::optional<std::vector<AuthResult>>& results,
                     std::string (*domain)(const AuthResult&))
{
    // An absent method reads "no dkim"; otherwise every result is listed, joined by spaces.
    if (!results) return std::string("no ") + method;
    std::string text;
    for (const AuthResult& result : *results) {
        const std::string name = domain(result);
        text += (text.empty() ? "" : " ") + std::string(method) + "=" + result.Result +
                (name.empty() ? "" : " (" + name + ")");
    }
    return text;
}

bool AnyAlignedPass(const std::optional<std::vector<AuthResult>>& results, std::string (*domain)(const AuthResult&),
                    const std::string& fromDomain)
{
    // A pass counts only when its own domain aligns with the From's; a pass for any other domain
    // counts for nothing.
    return results && std::any_of(results->begin(), results->end(), [&](const AuthResult& result) {
               return result.Result == "pass" && AlignedDomains(domain(result), fromDomain);
           });
}

std::string AuthenticatedReason(const SenderSettings& settings, const SenderEvidence& evidence)
{
    // The order is fixed: a usable From, then a reply aligned with it, and only then the server's
    // verdicts, so a pass for the From's domain cannot send the answer to an unrelated domain.
    if (evidence.From.empty()) return "not vouched for: no usable From address";
    const std::string fromDomain = DomainOf(evidence.From);
    if (!AlignedDomains(DomainOf(evidence.ReplyTo), fromDomain))
        return "not vouched for: the reply would go to " + DomainOf(evidence.ReplyTo) + ", not to the From's " +
               fromDomain;
    const ServerVerdicts verdicts = VerdictsOf(evidence.AuthenticationResults, settings.AuthServId);
    if (AnyAlignedPass(verdicts.Dkim, SigningDomain, fromDomain) || AnyAlignedPass(verdicts.Spf, SpfDomain, fromDomain))
        return {};
    // Reached only when no pass aligned: a server that wrote neither a dkim nor an spf result gets
    // its own reason; otherwise the log shows every result it did write.
    if (!verdicts.Dkim && !verdicts.Spf)
        return "not vouched for: no Authentication-Results of " + settings.AuthServId;
    return "not vouched for by " + settings.AuthServId + " as " + fromDomain + ": " +
           Describe("dkim", verdicts.Dkim, SigningDomain) + ", " + Describe("spf", verdicts.Spf, SpfDomain);
}

std::string AllowListReason(const SenderSettings& settings, const SenderEvidence& evidence,
                            const std::string& delimiters)
{
    // Matching is exact: an entry passes when it equals the reply's mailbox as SenderMailbox gives
    // it, or "@" plus its domain, so entries must already be in AllowListEntry's form.
    const std::string mailbox = SenderMailbox(evidence.ReplyTo, delimiters);
    const std::string domain = "@" + DomainOf(mailbox);
    for (const std::string& entry : settings.AllowList)
        if (entry == mailbox || entry == domain) return {};
    return "not on the allow list";
}

}  // namespace

bool AlignedDomains(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty()) return false;
    const std::string x = Lower(a), y = Lower(b);
    // Both sides are lower-cased and tried either way round: "Mail.Example.org" and "example.org"
    // align.
    return x == y || Inside(x, y) || Inside(y, x);
}

std::string AllowListEntry(const std::string& line, const std::string& delimiters)
{
    const std::string entry = mstext::Trim(line);
    // A local part is prefixed so that the address check judges the domain alone; the entry is
    // kept lower-cased with its '@'. A lone "@" falls through to the plain address check.
    if (entry.size() > 1 && entry[0] == '@')
        return IsUsableAddress("x" + entry) ? Lower(entry) : std::string();
    return IsUsableAddress(entry) ? SenderMailbox(entry, delimiters) : std::string();
}

std::string UnvouchedSenderReason(const SenderSettings& settings, const SenderEvidence& evidence,
                                  const std::string& delimiters)
{
    switch (settings.Require) {
    case SenderRequirement::Any: return {};
    case SenderRequirement::Authenticated: return AuthenticatedReason(settings, evidence);
    case SenderRequirement::AllowList: return AllowListReason(settings, evidence, delimiters);
    }
    // Every enumerator returns inside the switch, so this line is reached only for a value outside
    // them, which is refused.
    return "not vouched for";
}
