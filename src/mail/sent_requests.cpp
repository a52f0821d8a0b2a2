/*
 * Keeps a record of sent request mails under random Message-IDs, and parses the header values that
 * replies name them by. StampRequest gives a mail a fresh id and passes its record to
 * RecordSentRequest, which tidies the file once per path in a run and then appends one line. Load
 * and Parse read the file back, leaving out malformed, aged or surplus lines, and Find reaches a
 * record through byId_, which indexes records_.
 */
#include "mail/sent_requests.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <set>
#include <stdexcept>

#include "base/string_list.h"
#include "base/platform.h"
#include "mail/mail_text.h"
#include "mail/message.h"

namespace {

// Lower-case digits that NewMessageId writes each random byte as, high nibble first.
constexpr char kHex[] = "0123456789abcdef";
constexpr std::size_t kMostUrl = 4096;
constexpr std::size_t kMostGateway = 255;

bool PlainAddressChar(unsigned char c)
{
    // Printable ASCII other than the blank and the specials of an address, so no quote, bracket,
    // comment, separator or backslash can sit in a plain address.
    return c > 0x20 && c < 0x7F && std::string_view("\"<>()[],;:\\").find(static_cast<char>(c)) == std::string_view::npos;
}

bool IsPlainAddress(std::string_view address)
{
    const std::size_t at = address.find('@');
    // Needs a non-empty local part before a single '@' and a non-empty domain after it: "@b", "a@"
    // and "a@b@c" are refused.
    if (at == 0 || at == std::string_view::npos || at + 1 == address.size()) return false;
    if (address.find('@', at + 1) != std::string_view::npos) return false;
    return std::all_of(address.begin(), address.end(), [](char c) { return PlainAddressChar(static_cast<unsigned char>(c)); });
}

std::optional<std::int64_t> Seconds(std::string_view text)
{
    // At most 15 digits keeps the value below 10^15, so value * 10 + digit never overflows; signs
    // and blanks are refused.
    if (text.empty() || text.size() > 15) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool HasBreakOrTab(std::string_view text) { return text.find_first_of("\t\r\n") != std::string_view::npos; }

// The value without its comments "(...)", which may nest; quoted text is kept.
std::string WithoutComments(std::string_view value)
{
    std::string out;
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // A backslash pair escapes only inside quotes or a comment: inside quotes both characters
        // are kept, inside a comment both are dropped, and the escaped character opens or closes
        // nothing.
        if (c == '\\' && i + 1 < value.size() && (quoted || depth > 0)) {
            if (depth == 0) out.append(value.substr(i, 2));
            ++i;
        } else if (quoted) {
            out += c;
            quoted = c != '"';
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if (depth == 0) {
            out += c;
            quoted = c == '"';
        }
    }
    return out;
}

}  // namespace

bool IsMessageId(std::string_view id)
{
    return id.size() >= 5 && id.size() <= kMostIdLength && id.front() == '<' && id.back() == '>' &&
           IsPlainAddress(id.substr(1, id.size() - 2));
}

std::string NewMessageId(const std::string& address)
{
    const std::string bytes = platform::RandomBytes(16);
    std::string id = "<";
    for (const unsigned char b : bytes) {
        id += kHex[b >> 4];
        id += kHex[b & 15];
    }
    const std::size_t at = address.rfind('@');
    // The domain follows the last '@', trimmed and lower-cased; one that would not form a plain
    // address, such as one with an inner blank, is replaced below.
    std::string domain = at == std::string::npos ? "" : mstext::Lower(mstext::Trim(address.substr(at + 1)));
    if (domain.empty() || !IsPlainAddress("x@" + domain)) domain = "quillo.invalid";
    return id + "@" + domain + ">";
}

std::vector<std::string> ReferencedIds(std::string_view value)
{
    std::vector<std::string> ids;
    std::size_t pos = 0;
    while (ids.size() < kMostReferences) {
        const std::size_t open = value.find('<', pos);
        if (open == std::string_view::npos) break;
        // The '>' is sought from the '<', so "<a<b@c>" is taken whole and refused for its second
        // '<'; an unclosed '<' ends the scan.
        const std::size_t close = value.find('>', open);
        if (close == std::string_view::npos) break;
        const std::string_view id = value.substr(open, close - open + 1);
        if (IsMessageId(id)) ids.emplace_back(id);
        pos = close + 1;
    }
    return ids;
}

std::string SoleMailbox(std::string_view value)
{
    const std::string text = WithoutComments(value);
    std::size_t open = std::string::npos, close = std::string::npos;
    bool quoted = false, atOutside = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\') ++i;
            else if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',' || c == ';') {
            return {};  // several mailboxes, or a group
        } else if (c == '@' && open == std::string::npos) {
            atOutside = true;
        } else if (c == '<') {
            if (open != std::string::npos || atOutside) return {};
            open = i;
        } else if (c == '>') {
            if (open == std::string::npos || close != std::string::npos) return {};
            close = i;
        }
    }
    if (quoted || (open == std::string::npos) != (close == std::string::npos)) return {};
    std::string address;
    if (open == std::string::npos) {
        address = mstext::Trim(text);
    } else {
        if (!mstext::Trim(text.substr(close + 1)).empty()) return {};
        address = mstext::Trim(text.substr(open + 1, close - open - 1));
    }
    return IsPlainAddress(address) ? mstext::Lower(address) : std::string();
}

SentRequests SentRequests::Load(const std::string& path, std::int64_t now)
{
    std::string text;
    if (!platform::ReadFileShared(path, text)) return {};
    return Parse(text, now);
}

SentRequests SentRequests::Parse(std::string_view text, std::int64_t now)
{
    SentRequests read;
    std::vector<SentRequest> records;
    bool first = true;
    for (const std::string& line : SplitLines(std::string(text))) {
        // The first line must be the title; any other first line is skipped and marks the text as
        // dropped, so a tidy rewrites the file.
        if (std::exchange(first, false)) {
            if (line != kTitle) read.dropped_ = true;
            continue;
        }
        SentRequest request;
        std::size_t fields[3];
        fields[0] = line.find('\t');
        fields[1] = fields[0] == std::string_view::npos ? fields[0] : line.find('\t', fields[0] + 1);
        fields[2] = fields[1] == std::string_view::npos ? fields[1] : line.find('\t', fields[1] + 1);
        // Without all three tabs, or with a time that is not plain digits, the line is out of
        // form.
        const auto when = fields[2] == std::string_view::npos
                              ? std::nullopt
                              : Seconds(line.substr(fields[0] + 1, fields[1] - fields[0] - 1));
        request.id = std::string(line.substr(0, fields[0] == std::string_view::npos ? 0 : fields[0]));
        // With now = 10,000,000, a time above 10,086,400 (over a day ahead) or below 4,816,000
        // (older than 60 days) is dropped.
        if (!when || !IsMessageId(request.id) || *when > now + 24 * 60 * 60 || now - *when > kKeptSeconds) {
            read.dropped_ = true;
            continue;
        }
        request.sent = *when;
        request.gateway = std::string(line.substr(fields[1] + 1, fields[2] - fields[1] - 1));
        request.url = std::string(line.substr(fields[2] + 1));
        records.push_back(std::move(request));
    }
    if (records.size() > kMostKept) {
        // Lines stay in file order, so the last kMostKept, the newest appended, are kept.
        records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(kMostKept));
        read.dropped_ = true;
    }
    for (auto& request : records) read.Add(std::move(request));
    return read;
}

void SentRequests::Add(SentRequest request)
{
    // The map gives each id's index in records_; a repeated id overwrites the earlier record in
    // its slot and marks the text as dropped, so a tidy writes one line per id.
    const auto [at, fresh] = byId_.try_emplace(request.id, records_.size());
    if (!fresh) {
        records_[at->second] = std::move(request);
        dropped_ = true;
        return;
    }
    records_.push_back(std::move(request));
}

const SentRequest* SentRequests::Find(const std::string& id) const
{
    const auto at = byId_.find(id);
    return at == byId_.end() ? nullptr : &records_[at->second];
}

std::string SentRequests::Format() const
{
    std::string text = std::string(kTitle) + "\r\n";
    for (const auto& request : records_) text += SentRequestLine(request);
    return text;
}

std::string SentRequestLine(const SentRequest& request)
{
    // Each field must stay one field on one line, since a tab or a break would split it into
    // fields or lines that Parse reads wrongly.
    if (!IsMessageId(request.id) || HasBreakOrTab(request.gateway) || HasBreakOrTab(request.url))
        throw std::invalid_argument("A request's record cannot hold " + mstext::OneLine(request.id));
    return request.id + "\t" + std::to_string(request.sent) + "\t" + request.gateway.substr(0, kMostGateway) + "\t" +
           request.url.substr(0, kMostUrl) + "\r\n";
}

void RecordSentRequest(const std::string& path, const SentRequest& request)
{
    const std::string line = SentRequestLine(request);
    // Per process: only the first record for a path in a run loads the file and, when anything was
    // left out, rewrites it; later records just append.
    static std::set<std::string> tidied;
    if (tidied.insert(path).second) {
        const SentRequests kept = SentRequests::Load(path, request.sent);
        if (kept.Dropped()) platform::ReplaceFileContent(path, kept.Format());
    }
    std::string text;
    if (!platform::FileExists(path)) text = std::string(SentRequests::kTitle) + "\r\n";
    platform::AppendToFile(path, {text, line});
}

std::string StampMessageId(TmsMessage& message)
{
    DeleteField(message.Headers(), "Message-ID");
    std::string id = NewMessageId(message.Sender().Address());
    message.Headers().Add("Message-ID: " + id);
    return id;
}

SentRequest StampRequest(TmsMessage& message, const std::string& url, const std::string& recordPath, std::int64_t now)
{
    std::string id = StampMessageId(message);
    // The gateway is the first recipient's address, empty without one, stored trimmed and in lower
    // case, the form SoleMailbox gives a sender.
    const std::string gateway = message.Recipients().Count() > 0 ? message.Recipients().Items(0).Address() : "";
    SentRequest request{std::move(id), now, mstext::Lower(mstext::Trim(gateway)), mstext::OneLine(url)};
    RecordSentRequest(recordPath, request);
    return request;
}
