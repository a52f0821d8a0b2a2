/*
 * Screens mails fetched from gateway addresses by their header alone. RawField reads the first
 * occurrence of a named field, and MessageIdOf and TieOfReply build on it. TieOfReply ties a mail
 * to a sent request through its In-Reply-To or References ids and its single From mailbox.
 * ReplyScreen::Judge uses that tie: an untied mail is counted per sender in strangers_ for
 * StrangerLines, a tied mail whose Message-ID the handled callback already knows is Known, and
 * every other tied mail is Take.
 */
#include "replies/reply_screen.h"

#include "mail/mail_text.h"

namespace {

// Caps the distinct senders in strangers_ at 50; a sender already in the map keeps counting after
// the cap, but new ones are not added.
constexpr std::size_t kSendersCounted = 50;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string RawField(std::string_view header, std::string_view name, int* count)
{
    std::string value;
    int found = 0;
    bool inField = false;
    std::size_t pos = 0;
    while (pos < header.size()) {
        std::size_t end = header.find('\n', pos);
        if (end == std::string_view::npos) end = header.size();
        std::string_view line = header.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The first empty line ends the header, so fields in the body are never read.
        if (line.empty()) break;
        if (IsBlank(line.front())) {
            // A folded line is joined only to the field's first occurrence, so the value stays
            // that occurrence's text.
            if (inField && found == 1) value.append(" ").append(mstext::TrimView(line));
            continue;
        }
        // The name must be followed directly by a colon, so "From" matches neither "From-X:" nor
        // "From :".
        inField = line.size() > name.size() && line[name.size()] == ':' && mstext::StartsWithNoCase(line, name);
        if (!inField) continue;
        if (++found == 1) value = mstext::TrimView(line.substr(name.size() + 1));
    }
    if (count) *count = found;
    return value;
}

std::string MessageIdOf(std::string_view header)
{
    const auto ids = ReferencedIds(RawField(header, "Message-ID"));
    return ids.size() == 1 ? ids.front() : std::string();
}

ReplyTie TieOfReply(std::string_view header, const SentRequests& requests)
{
    ReplyTie tie;
    int froms = 0;
    const std::string from = RawField(header, "From", &froms);
    // Two From fields leave sender empty, like an unreadable one.
    if (froms == 1) tie.sender = SoleMailbox(from);
    tie.messageId = MessageIdOf(header);
    for (const char* field : {"In-Reply-To", "References"}) {
        for (const std::string& id : ReferencedIds(RawField(header, field))) {
            const SentRequest* request = requests.Find(id);
            if (!request) continue;
            // The first id that names a sent request decides, and the loop returns there; the
            // request is set only when the sole sender is that request's gateway, so a mail that
            // names a real request from another address stays a stranger.
            if (!tie.sender.empty() && tie.sender == request->gateway) tie.request = request;
            return tie;
        }
    }
    return tie;
}

ReplyScreen::ReplyScreen(const SentRequests& requests, std::function<bool(const std::string& id)> handled)
    : requests_(requests), handled_(std::move(handled))
{
}

ReplyScreen::Verdict ReplyScreen::Judge(std::string_view header)
{
    const ReplyTie tie = TieOfReply(header, requests_);
    if (!tie.request) {
        const std::string sender = tie.sender.empty() ? "an unclear sender" : tie.sender;
        if (strangers_.size() < kSendersCounted || strangers_.contains(sender)) ++strangers_[sender];
        return Verdict::Stranger;
    }
    // A tied mail with no Message-ID of its own, or with no handled callback, is always taken.
    if (!tie.messageId.empty() && handled_ && handled_(tie.messageId)) return Verdict::Known;
    return Verdict::Take;
}

std::vector<std::string> ReplyScreen::StrangerLines() const
{
    std::vector<std::string> lines;
    for (const auto& [sender, count] : strangers_)
        lines.push_back((count == 1 ? "1 mail from " : std::to_string(count) + " mails from ") + sender +
                        (count == 1 ? " answers" : " answer") +
                        " no request sent from here; " + (count == 1 ? "it was" : "they were") + " left alone");
    return lines;
}
