/*
 * Decodes a received mail and decides whether the gateway may answer it. ReadRequestMail installs
 * the decoder, parses the text, copies the subject, Message-ID and body lines, then settles
 * NoReplyReason in a fixed order: an unusable sender first, then the gateway's own address, then
 * the marks of automatic mail that AutomaticMailReason looks for. IsUsableAddress is the address
 * test applied to the sender.
 */
#include "gateway/request_mail.h"

#include "base/text_util.h"
#include "incoming/decoder.h"
#include "mail/mail_text.h"

#include <cctype>
#include <sstream>

using mstext::Lower;

namespace {

bool IsLocalChar(char c)
{
    // A local part may hold letters, digits, the atom specials and dots; a quote, blank, bracket
    // or any byte beyond ASCII rejects the address.
    return std::isalnum(static_cast<unsigned char>(c)) || std::string("!#$%&'*+-/=?^_`{|}~.").find(c) != std::string::npos;
}

// Robots' mail must not be answered, or two robots answer each other for ever.
std::string AutomaticMailReason(const TmsMessage& mail)
{
    const auto& headers = mail.Headers();
    const std::string autoSubmitted = Lower(GetFieldValue(headers, "Auto-Submitted"));
    // Any Auto-Submitted value but "no" counts, e.g. "auto-replied".
    if (!autoSubmitted.empty() && autoSubmitted != "no") return "an automatic mail (Auto-Submitted)";
    const std::string precedence = Lower(GetFieldValue(headers, "Precedence"));
    if (precedence == "bulk" || precedence == "junk" || precedence == "list") return "a " + precedence + " mail";
    if (!GetFieldValue(headers, "List-Id").empty()) return "a list mail";
    if (Trim(GetFieldValue(headers, "Return-Path")) == "<>") return "a bounce (empty return path)";
    // Compared in lower case, so "MAILER-DAEMON@host" is a bounce too; an address without "@" is
    // taken whole as the local part.
    const std::string local = Lower(mail.Sender().Address().substr(0, mail.Sender().Address().find('@')));
    if (local == "mailer-daemon" || local == "postmaster") return "a bounce";
    return {};
}

}  // namespace

bool IsUsableAddress(const std::string& address)
{
    if (address.empty() || address.size() > 254) return false;
    const auto at = address.rfind('@');
    // The last "@" splits the address: "a@b" passes, while "@b", "a@" and a local part over 64
    // characters fail.
    if (at == std::string::npos || at == 0 || at + 1 == address.size() || at > 64) return false;
    for (std::size_t i = 0; i < at; ++i)
        if (!IsLocalChar(address[i])) return false;
    const std::string domain = address.substr(at + 1);
    // An empty label ("a@.b", "a@b.", "a@b..c") rejects the domain.
    if (domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string::npos) return false;
    for (const char c : domain)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    return true;
}

RequestMail ReadRequestMail(const std::string& text, const std::string& gateway,
                            const std::optional<std::string>& envelopeSender)
{
    InstallMessageDecoder();
    RequestMail request;
    TmsMessage mail;
    try {
        std::istringstream in(text);
        // When decoding throws, the request goes back with only NoReplyReason set.
        mail.DecodeFromStream(in);
    } catch (const std::exception& e) {
        request.NoReplyReason = std::string("unreadable mail: ") + e.what();
        return request;
    }
    request.Subject = mail.Subject();
    try {
        // Cut at 998 characters, the longest line RFC 5322 allows.
        request.MessageId = Trim(GetFieldValue(mail.Headers(), "Message-ID")).substr(0, 998);
    } catch (const std::exception&) {
        // An undecodable one is no Message-ID: the mail is known by its text.
    }
    request.Body = mail.Body().ToVector();
    const std::string sender = mail.Sender().Address();
    if (IsUsableAddress(sender)) request.Sender = sender;
    // The sender tests come first, so a mail without a usable sender is never checked for
    // automatic marks; the gateway's address is matched regardless of case.
    if (request.Sender.empty()) request.NoReplyReason = "no usable sender address";
    else if (Lower(sender) == Lower(gateway)) request.NoReplyReason = "mail from the gateway itself";
    else request.NoReplyReason = AutomaticMailReason(mail);
    return request;
}
