#include "replies/reply_kind.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "incoming/piece_stream.h"
#include "mail/mail_text.h"
#include "mail/safe_name.h"
#include "replies/reply_files.h"
#include "replies/split_files.h"

namespace {

constexpr std::size_t kErrorBodyLines = 4;

// Words in a subject that tell a reply that a request failed.
constexpr std::array<std::string_view, 14> kFailureWords = {
    "not served", "error", "fail", "not found", "refused", "rejected", "denied",
    "unable", "cannot", "can't", "could not", "invalid", "unknown", "too large",
};

bool Contains(const std::string& lowerText, std::string_view word)
{
    return lowerText.find(word) != std::string::npos;
}

bool StartsWithScheme(std::string_view text)
{
    for (const std::string_view scheme : {"http://", "https://", "ftp://"})
        if (mstext::StartsWithNoCase(text, scheme)) return true;
    return false;
}

// The first word of the text that is a URL; empty when none is. Words
// are parted by blanks, quotes and brackets.
std::string UrlIn(std::string_view text)
{
    constexpr std::string_view kBetweenWords = " \t<>\"'()";
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = text.find_first_not_of(kBetweenWords, pos);
        if (start == std::string_view::npos) break;
        const std::size_t end = std::min(text.find_first_of(kBetweenWords, start), text.size());
        if (StartsWithScheme(text.substr(start, end - start))) return std::string(text.substr(start, end - start));
        pos = end;
    }
    return {};
}

// The subject's text after "Page:" or "Listing:"; none when it has neither.
std::optional<std::string_view> AfterPagePrefix(std::string_view subject)
{
    for (const std::string_view prefix : {"Page:", "Listing:"})
        if (mstext::StartsWithNoCase(subject, prefix)) return mstext::TrimView(subject.substr(prefix.size()));
    return std::nullopt;
}

std::string FirstBodyLine(const TmsMessage& message)
{
    for (const auto& line : message.Body().Lines()) {
        const std::string_view text = mstext::TrimView(line);
        if (!text.empty()) return std::string(text);
    }
    return {};
}

// Control characters shown as blanks, and a cut marked with "...".
std::string Shown(std::string_view text, std::size_t limit)
{
    std::string out;
    for (const char c : text.substr(0, limit)) out += static_cast<unsigned char>(c) < ' ' || c == '\x7f' ? ' ' : c;
    if (text.size() > limit) out += "...";
    return out;
}

// The subject, then the body's first paragraph in one line.
std::string ErrorText(const TmsMessage& message)
{
    std::string body;
    std::size_t lines = 0;
    for (const auto& line : message.Body().Lines()) {
        const std::string_view text = mstext::TrimView(line);
        if (text == "--") break;  // the signature
        if (text.empty()) {
            if (lines > 0) break;
            continue;
        }
        if (!body.empty()) body += ' ';
        body.append(text.substr(0, kErrorBodyLimit + 1 - std::min(body.size(), kErrorBodyLimit)));
        if (++lines == kErrorBodyLines || body.size() > kErrorBodyLimit) break;
    }
    const std::string subject = mstext::Trim(message.Subject());
    // "Not served: could not connect" above "Your request ... was not
    // served: could not connect.": a body that says the subject's reason
    // and more says it all, once.
    const std::size_t colon = subject.find(": ");
    const std::string reason = colon == std::string::npos ? subject : subject.substr(colon + 2);
    if (!reason.empty() && body.size() > reason.size() && body.find(reason) != std::string::npos)
        return Shown(body, kErrorBodyLimit);
    std::string text = subject.empty() ? "(no subject)" : Shown(subject, kErrorSubjectLimit);
    if (!body.empty()) text += "\r\n" + Shown(body, kErrorBodyLimit);
    return text;
}

ClassifiedReply Refused(std::string why)
{
    ClassifiedReply reply;
    reply.kind = ReplyKind::Refused;
    reply.text = mstext::OneLine(why);
    return reply;
}

}  // namespace

ClassifiedReply ClassifyReply(const std::string& text, const SavedMail& facts)
{
    // The sorter's own rule tells parts from files of their own.
    SplitFileSorter sorter;
    sorter.Add(MailSource{{}, facts, {}});
    if (!sorter.Refusals().empty()) return Refused(sorter.Refusals().front());
    if (!sorter.Files().empty()) return {ReplyKind::Part, nullptr, {}};
    if (!facts.beginName.empty() && LacksFilesEnd(text))
        return Refused(facts.beginName + ": the file's end is missing");

    ClassifiedReply reply;
    reply.message = std::make_unique<TmsMessage>();
    PieceStream stream({text});
    reply.message->DecodeFromStream(stream);
    const TmsMessage& message = *reply.message;
    const std::string subject = mstext::Lower(message.Subject());
    std::string url;
    if (const auto after = AfterPagePrefix(message.Subject())) {
        url = UrlIn(*after);
        if (url.empty()) url = UrlIn(FirstBodyLine(message));
        if (url.empty()) url = *after;
        reply.kind = ReplyKind::Page;
    } else if (subject.starts_with("not served:")) {
        reply.kind = ReplyKind::Error;
    } else if (message.Attachments().Count() > 0) {
        reply.kind = ReplyKind::File;
        return reply;
    } else if (std::none_of(kFailureWords.begin(), kFailureWords.end(),
                            [&subject](std::string_view word) { return Contains(subject, word); })) {
        // Another gateway's page: a URL in the subject or leading the body,
        // and no word of failure in the subject.
        url = UrlIn(message.Subject());
        if (url.empty() && StartsWithScheme(FirstBodyLine(message))) url = UrlIn(FirstBodyLine(message));
        if (!url.empty()) reply.kind = ReplyKind::Page;
    }
    reply.text = reply.kind == ReplyKind::Page ? PageFileName(url) : ErrorText(message);
    return reply;
}

std::string PageFileName(const std::string& url)
{
    std::string_view rest = url;
    if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    const std::size_t slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string_view name = path.substr(path.rfind('/') + 1);
    if (name.empty()) {
        if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);  // user
        name = host.substr(0, host.find(':'));                                                          // port
    }
    return SafeFileName(name.substr(0, kPageNameLimit), "page") + ".txt";
}
