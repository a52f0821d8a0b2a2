/*
 * Builds every reply mail the gateway sends from a fetched document or a failed request. Each
 * public builder starts from NewReply, which sets the addresses, subject, Date, Message-ID and
 * Auto-Submitted fields, then fills the body with SetBody or plain Body().Add and may add one
 * base64 attachment. Text that comes from a request passes through Shown or SubjectText before it
 * reaches a header or body line. PageReply sizes its body and attachment against maxReplyBytes
 * minus kHeaderRoom. UuencodedReplies cuts the uuencoded lines into mails with SplitIntoParts.
 * MailTextForSending turns any finished mail into the text handed to SMTP.
 */
#include "gateway/reply_builder.h"

#include "base/text_util.h"
#include "gateway/page_text.h"
#include "mail/uucode.h"
#include "mail/mail_text.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <ctime>
#include <random>

using mstext::Lower;
using mstext::StartsWithNoCase;

namespace {

constexpr std::size_t kMaxNameLength = 64;
constexpr std::size_t kMaxShownLength = 200;  // of a URL or reason in a reply line
// Room in a mail for its header, the MIME structure and the lines above a text.
constexpr std::size_t kHeaderRoom = 4096;

// The text made of printable ASCII, cut; it goes into a body line.
std::string Shown(const std::string& text)
{
    std::string out;
    // The text is cut to 200 bytes first, then each byte outside space..'~' becomes '?', so tabs,
    // line breaks and UTF-8 bytes all show as '?'. For example, "a\tb" becomes "a?b".
    for (const unsigned char c : text.substr(0, kMaxShownLength)) out += c >= ' ' && c < 0x7F ? char(c) : '?';
    return out;
}

// Text for a Subject: shown, cut, and with every "=?" broken, so that no
// mail reader takes text from a request for an encoded word.
std::string SubjectText(const std::string& text, std::size_t maxLength = kMaxShownLength)
{
    // This cut comes on top of Shown's 200, so ErrorReply's 80 gives at most 80 bytes.
    const std::string shown = Shown(text).substr(0, maxLength);
    std::string out;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        out += shown[i];
        // A space goes between '=' and '?', so "=?x?" becomes "= ?x?". A '=' at the very end stays
        // as it is.
        if (shown[i] == '=' && i + 1 < shown.size() && shown[i + 1] == '?') out += ' ';
    }
    return out;
}

std::string DateField()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // The broken-down time is UTC, which is why the zone is written as a fixed +0000.
    gmtime_r(&now, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    return text;
}

std::string MessageId(const std::string& from)
{
    // Seeded once per process and then shared by every call.
    static std::mt19937_64 random{std::random_device{}()};
    const auto at = from.rfind('@');
    // The domain is what follows the last '@' of the sender; without an '@' the fixed domain is
    // used.
    const std::string domain = at == std::string::npos ? "quillo.example" : from.substr(at + 1);
    // Appended to a string that exists: an insert at the front of a
    // temporary makes GCC warn of overlapping copies that cannot happen.
    std::string id = "<";
    // The result has the form "<seconds.random@domain>". The random part keeps two replies made in
    // the same second apart.
    id += std::to_string(std::time(nullptr)) + "." + std::to_string(random()) + "@" + domain + ">";
    return id;
}

// A reply with its addresses and the fields that mark it as an automatic
// answer, so other robots do not answer it in turn.
std::unique_ptr<TmsMessage> NewReply(const ReplyEnvelope& envelope, const std::string& subject)
{
    auto mail = std::make_unique<TmsMessage>();
    mail->Sender().SetAddress(envelope.From);
    mail->Recipients().Add(envelope.To, "");
    mail->SetSubject(subject);
    mail->Headers().Add("Date: " + DateField());
    mail->Headers().Add("Message-ID: " + MessageId(envelope.From));
    mail->Headers().Add("Auto-Submitted: auto-replied");
    return mail;
}

// A body of short lines; text with bytes beyond ASCII goes as Latin-1.
void SetBody(TmsMessage& mail, const std::vector<std::string>& lines)
{
    bool ascii = true;
    for (const auto& line : lines) {
        mail.Body().Add(line);
        // ascii stays true only while every byte of every line is below 0x80. One higher byte is
        // enough to switch the whole body to ISO-8859.
        for (const unsigned char c : line) ascii = ascii && c < 0x80;
    }
    mail.SetCharSet(ascii ? TCharSet::csUSASCII : TCharSet::csISO8859);
}

// A content type that can stand in a header: a type/subtype token, else
// the generic one.
std::string HeaderContentType(const std::string& serverType)
{
    // Parameters after ';' are dropped, then the rest is trimmed and lowercased: "Text/HTML;
    // charset=utf-8" becomes "text/html".
    const std::string type = Lower(Trim(serverType.substr(0, serverType.find(';'))));
    const auto slash = type.find('/');
    // The slash may be neither first nor last, and the type may hold at most 100 characters of
    // a-z, 0-9 and "/.+-_". An empty type, as FTP gives, falls back to octet-stream.
    bool ok = slash != std::string::npos && slash > 0 && slash + 1 < type.size() && type.size() <= 100;
    for (const char c : type)
        ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::string("/.+-_").find(c) != std::string::npos);
    return ok ? type : "application/octet-stream";
}

void Attach(TmsMessage& mail, const std::string& name, const FetchedDocument& document)
{
    auto item = std::make_unique<TmsAttItem>();
    item->SetFileName(name);
    item->SetContentType(HeaderContentType(document.ContentType));
    item->SetEncoding(TAttEncoding::Base64);
    item->Data() = document.Data;
    mail.Attachments().AddItem(std::move(item));
}

std::string PercentDecoded(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' counts only with two hex digits after it, so "a%20b" becomes "a b" while "100%"
        // stays as it is. A decoded byte may be anything; ReplyFileName replaces the unwanted ones
        // afterwards.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string SizeText(std::size_t bytes) { return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes"); }

// The subtraction stops at zero: RoomLeft(1000, 4096) is 0, not a wrapped size_t.
std::size_t RoomLeft(std::size_t budget, std::size_t used) { return budget > used ? budget - used : 0; }

// The bytes of an attachment in base64: 4 for 3, in lines of 76 with CR LF.
std::size_t Base64MailBytes(std::size_t bytes)
{
    // For 100 bytes: 34 groups give 136 characters, and 136/76+1 = 2 line ends add 4, so 140.
    const std::size_t encoded = (bytes + 2) / 3 * 4;
    return encoded + (encoded / 76 + 1) * 2;
}

std::size_t TextMailBytes(const std::vector<std::string>& lines)
{
    std::size_t bytes = 0;
    for (const auto& line : lines) bytes += MailLineBytes(line);
    return bytes;
}

// The text gets what the reply leaves after the header room: 100000 leaves 95904 bytes.
PageTextLimits TextLimits(std::size_t maxReplyBytes) { return {RoomLeft(maxReplyBytes, kHeaderRoom), kMaxPageLinks}; }

// The page's lines; empty when it is not text.
std::vector<std::string> PageLinesOf(const FetchedDocument& document, const std::string& type, std::size_t maxReplyBytes)
{
    // type has already been through HeaderContentType, so exact comparisons match any case and any
    // parameters. Only HTML gets the page URL.
    if (type == "text/html" || type == "application/xhtml+xml")
        return HtmlPageText(document.Data, document.Url, TextLimits(maxReplyBytes));
    if (IsPageType(type)) return PlainPageText(document.Data, TextLimits(maxReplyBytes));
    return {};
}

}  // namespace

bool IsPageType(const std::string& contentType)
{
    // "TEXT/plain; charset=x" counts as a page; a malformed type becomes octet-stream and does
    // not.
    const std::string type = HeaderContentType(contentType);
    return StartsWithNoCase(type, "text/") || type == "application/xhtml+xml";
}

std::string ReplyFileName(const std::string& url, const std::string& fallback)
{
    const auto schemeEnd = url.find("://");
    std::string path = url.substr(schemeEnd == std::string::npos ? 0 : schemeEnd + 3);
    path = path.substr(0, path.find_first_of("?#"));
    const auto slash = path.find('/');
    path = slash == std::string::npos ? "" : path.substr(slash);
    // When path is empty, rfind gives npos, and npos+1 wraps to 0, so substr(0) is empty.
    std::string name = PercentDecoded(path.substr(path.rfind('/') + 1));
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
    while (!name.empty() && name[0] == '.') name.erase(0, 1);  // no hidden files, no ".."
    if (name.size() > kMaxNameLength) {
        const auto dot = name.rfind('.');
        // An extension is kept only as a dot plus up to nine characters. A 70-character name
        // ending ".tar" becomes its first 60 characters plus ".tar".
        const std::string ext = dot != std::string::npos && name.size() - dot <= 10 ? name.substr(dot) : "";
        name = name.substr(0, kMaxNameLength - ext.size()) + ext;
    }
    return name.empty() ? fallback : name;
}

std::unique_ptr<TmsMessage> PageReply(const ReplyEnvelope& envelope, const FetchedDocument& document,
                                      std::size_t maxReplyBytes)
{
    auto mail = NewReply(envelope, "Page: " + SubjectText(document.Url));
    const std::string type = HeaderContentType(document.ContentType);
    std::vector<std::string> lines = PageLinesOf(document, type, maxReplyBytes);
    // Room for the attachment is the reply limit minus the header room, the text lines counted so
    // far and 200 more bytes.
    const std::size_t room = RoomLeft(maxReplyBytes, kHeaderRoom + TextMailBytes(lines) + 200);
    // Example: a limit of 100000 with 20000 bytes of text leaves 75704. A 56000-byte page encodes
    // to 76634 bytes and so is not attached.
    const bool attach = Base64MailBytes(document.Data.size()) <= room;
    const std::string limit = "the gateway's limit of " + SizeText(maxReplyBytes) + " for a reply";
    // For a non-text type, PageLinesOf gave no lines, and the one wrapped sentence becomes the
    // whole text.
    if (!IsPageType(type)) {
        lines = WrapLines({"The page is not text (" + type + ", " + SizeText(document.Data.size()) +
                           (attach ? "): it is attached." : "), and larger than " + limit + ": ask for it as a file.")});
    } else if (!attach) {
        lines.push_back("");
        for (auto& line : WrapLines({"The original page (" + SizeText(document.Data.size()) +
                                     ") is not attached: with it the reply would pass " + limit + "."}))
            lines.push_back(std::move(line));
    }
    // The URL and a blank line go in front only after the notes were appended at the end.
    lines.insert(lines.begin(), {Shown(document.Url), ""});
    SetBody(*mail, lines);
    if (attach) Attach(*mail, ReplyFileName(document.Url, "index.html"), document);
    return mail;
}

std::unique_ptr<TmsMessage> ListingReply(const ReplyEnvelope& envelope, const FetchedDocument& document,
                                         std::size_t maxReplyBytes)
{
    auto mail = NewReply(envelope, "Listing: " + SubjectText(document.Url));
    // The listing is always taken as plain text and nothing is attached; ContentType is not looked
    // at.
    std::vector<std::string> lines = PlainPageText(document.Data, TextLimits(maxReplyBytes));
    lines.insert(lines.begin(), {Shown(document.Url), ""});
    SetBody(*mail, lines);
    return mail;
}

std::vector<std::string> UuencodedLines(const std::string& name, const std::string& data)
{
    std::vector<std::string> lines;
    // The reserve covers the data lines, "begin", "`", "end" and one spare.
    lines.reserve(data.size() / kUULineBytes + 4);
    lines.push_back("begin 644 " + name);
    for (std::size_t pos = 0; pos < data.size(); pos += kUULineBytes)
        lines.push_back(UUEncodeLine(std::string_view(data).substr(pos, kUULineBytes)));
    lines.push_back("`");
    lines.push_back("end");
    return lines;
}

std::vector<std::pair<std::size_t, std::size_t>> SplitIntoParts(const std::vector<std::string>& lines,
                                                                std::size_t budget)
{
    std::vector<std::pair<std::size_t, std::size_t>> parts;
    // The last data line, "`" and "end" go together: the end lines are then
    // whole in one mail, as every joiner looks for them.
    const std::size_t tail = lines.size() >= 4 ? lines.size() - 3 : 0;
    std::size_t first = 0, size = 0;
    for (std::size_t i = 0; i < lines.size();) {
        const std::size_t unitEnd = i == tail ? lines.size() : i + 1;
        std::size_t unitSize = 0;
        // The + 2 counts each line's CR LF.
        for (std::size_t k = i; k < unitEnd; ++k) unitSize += lines[k].size() + 2;
        // i > first keeps every part non-empty, so a unit larger than budget still makes a part of
        // its own. Example: with 42-byte units and a budget of 100, the third unit (126 in total)
        // closes part [0,2).
        if (i > first && size + unitSize > budget) {
            parts.emplace_back(first, i);
            first = i;
            size = 0;
        }
        size += unitSize;
        i = unitEnd;
    }
    // Empty lines yield no parts at all.
    if (first < lines.size()) parts.emplace_back(first, lines.size());
    return parts;
}

ReplyMails UuencodedReplies(const ReplyEnvelope& envelope, const FetchedDocument& document, int chunkKb,
                            int maxParts)
{
    const std::string name = ReplyFileName(document.Url, "download.bin");
    const auto lines = UuencodedLines(name, document.Data);
    // A chunkKb of 0 or less gives a budget of SIZE_MAX, so everything goes in one part; 60 gives
    // 61440 bytes.
    const std::size_t budget = chunkKb > 0 ? static_cast<std::size_t>(chunkKb) * 1024 : SIZE_MAX;
    const auto parts = SplitIntoParts(lines, budget);
    if (parts.size() > static_cast<std::size_t>(maxParts))
        throw ReplyTooLarge("the file (" + SizeText(document.Data.size()) + ") needs " +
                            std::to_string(parts.size()) + " mails of " + std::to_string(chunkKb) +
                            " KiB, more than the " + std::to_string(maxParts) + " the gateway sends: ask for larger parts");
    const std::string total = std::to_string(parts.size());
    ReplyMails mails;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        // The part number leads the subject, so a "[" in the name cannot hide it.
        std::string subject = "[";
        subject += std::to_string(p + 1) + " of " + total + "] " + name;
        auto mail = NewReply(envelope, subject);
        // Only the first mail carries this summary line, and it lies outside the budget
        // SplitIntoParts counted.
        if (p == 0) mail->Body().Add(name + ": " + SizeText(document.Data.size()) + " in " + total +
                                     (parts.size() == 1 ? " mail" : " mails"));
        for (std::size_t i = parts[p].first; i < parts[p].second; ++i) mail->Body().Add(lines[i]);
        mails.push_back(std::move(mail));
    }
    return mails;
}

int FittingChunkKb(int chunkKb, std::size_t maxMailBytes)
{
    // A 10485760-byte limit leaves 10481664 bytes, which is 10236 KiB. The result is clamped to
    // between 1 and INT_MAX.
    const std::size_t fitting = RoomLeft(maxMailBytes, kHeaderRoom) / 1024;
    const int fittingKb = static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(fitting, 1), INT_MAX));
    // A chunkKb of 0 (one mail) is also replaced, so a request for the whole file is split into
    // mails that fit.
    return chunkKb <= 0 || chunkKb > fittingKb ? fittingKb : chunkKb;
}

std::unique_ptr<TmsMessage> MimeReply(const ReplyEnvelope& envelope, const FetchedDocument& document)
{
    const std::string name = ReplyFileName(document.Url, "download.bin");
    auto mail = NewReply(envelope, name);
    SetBody(*mail, {name + ": " + SizeText(document.Data.size()), Shown(document.Url)});
    Attach(*mail, name, document);
    return mail;
}

std::unique_ptr<TmsMessage> ErrorReply(const ReplyEnvelope& envelope, const std::string& request,
                                       const std::string& reason)
{
    // The reason is cut to 80 bytes in the subject but shown up to 200 in the body.
    auto mail = NewReply(envelope, "Not served: " + SubjectText(reason, 80));
    SetBody(*mail, {
        "Your request",
        "  " + Shown(request),
        "was not served: " + Shown(reason) + ".",
        "",
        "Requests look like this, one per mail:",
        "  PAGE http://www.example.org/",
        "  FILE http://www.example.org/file.zip",
        "    then UUENCODE or MIME, and SPLIT 60 (KiB) or WHOLE",
        "  SEND http://www.example.org/anything",
        "  OPEN ftp.example.org, CD /pub, GET file.zip or LS, QUIT",
    });
    return mail;
}

std::string MailTextForSending(TmsMessage& mail)
{
    const std::string text = mail.EncodeToString();
    std::string out;
    out.reserve(text.size());
    // A line at a time: a reply of a few MB is copied at memory speed.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t lf = text.find('\n', start);
        const std::size_t end = lf == std::string::npos ? text.size() : lf + 1;
        // Only lines starting with two dots lose one: "..x\r\n" becomes ".x\r\n", and a lone "."
        // is left alone. Line ends stay inside each copied span.
        const std::size_t doubled = end - start >= 2 && text[start] == '.' && text[start + 1] == '.' ? 1 : 0;
        out.append(text, start + doubled, end - start - doubled);
        start = end;
    }
    return out;
}
