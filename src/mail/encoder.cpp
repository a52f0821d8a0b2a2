/*
 * Turns a message into its transmitted text and hands it to a MailSink in blocks. Constructing an
 * encoder scans the Body once. It notes long lines and 8-bit bytes, and doubles leading dots in
 * place. Encode then rewinds the sink and lets the subclass write its own header fields. It picks
 * one body writer: uuencoded text with attachments, plain text, a single part, or a multipart with
 * generated boundaries. Every writer goes through WriteLine and EndLine, which add CR LF and flush
 * once the buffer reaches kBlockSize; Encode's final Flush sends the rest.
 */
#include "mail/encoder.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <random>

#include "base/platform.h"
#include "base/string_table.h"
#include "mail/uucode.h"
#include "mail/mail_text.h"

using mstext::OneLine;

namespace {

// The encoder hands its text to the sink in blocks of about this size.
constexpr std::size_t kBlockSize = 64 * 1024;

// Header fields the encoder writes itself; copies in the extra Headers go.
constexpr const char* kOwnFields[] = {
    "From", "To", "CC", "BCC", "Return-Receipt-To", "X-Priority", "Subject",
    "Mime-Version", "Content-Type", "X-Encoding", "Content-Transfer-Encoding",
};

// Doubles the dot that begins the entry or any line inside it; false when
// the entry has no such dot.
bool StuffDots(std::string& entry)
{
    // An entry with no dot at all returns at once and is never copied.
    if (entry.find('.') == std::string::npos) return false;
    std::string stuffed;
    bool lineStart = true;
    bool changed = false;
    for (std::size_t i = 0; i < entry.size(); ++i) {
        const char c = entry[i];
        // Example: "a\n.b" becomes "a\n..b", and a dot that opens the entry is doubled too, since
        // lineStart starts true.
        if (lineStart && c == '.') {
            stuffed += '.';
            changed = true;
        }
        stuffed += c;
        const bool crlf = c == '\r' && i + 1 < entry.size() && entry[i + 1] == '\n';
        // On the CR of a CR LF pair lineStart stays false, so the pair counts as one break and the
        // dot after it is doubled only once; a lone CR or LF opens a line.
        lineStart = (c == '\n' || c == '\r') && !crlf;
    }
    // The entry keeps its original text when nothing changed, so the caller writes back only
    // altered entries.
    if (changed) entry = std::move(stuffed);
    return changed;
}

std::string Quoted(const std::string& text) { return '"' + text + '"'; }

// A display name goes in double quotes when it holds a dot and no quote.
std::string DisplayName(const std::string& name)
{
    const auto text = OneLine(name);
    // Example: J. Smith becomes "J. Smith", while a name that already holds a quote is written
    // bare.
    if (text.find('.') != std::string::npos && text.find('"') == std::string::npos) return Quoted(text);
    return text;
}

// "name <address>", the form of every address in a header line.
std::string AddressText(const TmsMailAddress& address, const std::string& name)
{
    // The name goes in as given, so callers pass it already made one-line; an empty name yields "
    // <address>" with a leading blank.
    return name + " <" + OneLine(address.Address()) + ">";
}

// The attachment's name as written into mail.
std::string WrittenName(const TmsAttItem& item) { return OneLine(AttNamePart(item)); }

// The preamble comes from the string table; the text stands here as well
// so that mail stays well-formed should the table lack it.
std::string MultipartPreamble()
{
    const auto text = LoadStr(sMultipartPreamble);
    return text.empty() ? "This is a multipart message in MIME format" : text;
}

}  // namespace

// --- sinks ------------------------------------------------------------------

void StreamSink::Rewind() { stream_.seekp(0); }

void StreamSink::Write(std::string_view bytes)
{
    stream_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream's state is checked after each write, so a failed write surfaces as an exception
    // instead of a short message.
    if (!stream_) throw std::ios_base::failure("Cannot write the message");
}

// --- TmsCustomEncoder ---------------------------------------------------------

TmsCustomEncoder::TmsCustomEncoder(TmsCustomMessage& message, MailSink& out)
    : message_(message), out_(out)
{
    // Room for a block and a little more, since a whole line is appended before EndLine checks the
    // size.
    buffer_.reserve(kBlockSize + 256);
    // The Body is prepared here, before Encode, so QuotedText and TextCharset can rely on
    // longLines_ and eightBit_.
    PrepareBody();
}

void TmsCustomEncoder::PrepareBody()
{
    auto& body = message_.Body();
    for (int i = 0; i < body.Count(); ++i) {
        std::string entry = body.Get(i);
        // The length counts the bytes of the whole entry before dot stuffing; 256 bytes or more
        // sets the flag.
        if (entry.size() > 255) longLines_ = true;
        // Any byte with the high bit set marks the text as 8-bit, and once set the flag stays set.
        eightBit_ = eightBit_ || std::any_of(entry.begin(), entry.end(), [](char c) { return c & 0x80; });
        // Only entries that gained a dot are written back into the Body.
        if (StuffDots(entry)) body.Put(i, entry);
    }
}

void TmsCustomEncoder::Encode()
{
    // Rewinding first makes the text start over from position 0 of the sink.
    out_.Rewind();
    WriteHeader();
    // A UU message skips the choice of content type: the Body and attachments follow the header
    // with no MIME fields.
    if (message_.Encoding() == TMsgEncoding::meUU) {
        WriteUUBody();
    } else {
        // ContentType derives the type from the attachments and Body at call time, so it matches
        // the current attachment list.
        const auto type = message_.ContentType();
        // Without attachments there is nothing for a multipart or
        // single-part writer to write: the text goes as plain text.
        if (message_.Attachments().Count() == 0)
            WritePlainText();
        else if (type == "multipart/mixed")
            WriteMultipart(false);
        else if (type == "multipart/alternative")
            WriteMultipart(true);
        else
            WriteSinglePart();
    }
    // The last partial block is sent only here.
    Flush();
}

void TmsCustomEncoder::WriteLine(std::string_view text)
{
    buffer_.append(text);
    EndLine();
}

void TmsCustomEncoder::EndLine()
{
    buffer_ += "\r\n";
    // The flush happens only at line ends, so a block may pass kBlockSize by up to one line but
    // never splits a line.
    if (buffer_.size() >= kBlockSize) Flush();
}

void TmsCustomEncoder::WriteDataLine(std::string_view text)
{
    // Attachment data never went through PrepareBody, so its dots are doubled here, line by line.
    if (!text.empty() && text[0] == '.') buffer_ += '.';
    WriteLine(text);
}

void TmsCustomEncoder::Flush()
{
    // An empty buffer makes no Write call, so a sink never receives an empty block.
    if (buffer_.empty()) return;
    out_.Write(buffer_);
    buffer_.clear();
}

// --- header -----------------------------------------------------------------

void TmsCustomEncoder::WriteAddressList(std::string_view field, const TmsAddressList& list)
{
    std::string label(field);
    // Example: "To" becomes "To:" padded to "To:       ", ten columns wide, matching the indent of
    // the following lines.
    if (label.empty() || label.back() != ':') label += ':';
    if (label.size() < 10) label.resize(10, ' ');
    const std::string indent(10, ' ');
    // An empty list writes nothing, not even the label.
    const int count = list.Count();
    for (int i = 0; i < count; ++i) {
        const auto& address = list.Items(i);
        std::string line = (i == 0 ? label : indent) + AddressText(address, DisplayName(address.Name()));
        // Every address but the last ends in a comma, and the indented lines continue the same
        // header field.
        if (i + 1 < count) line += ',';
        WriteLine(line);
    }
}

void TmsCustomEncoder::WriteHeaderTail()
{
    auto& headers = message_.Headers();
    // The removal edits the message's own Headers, so fields read from received mail are not
    // written twice, once from here and once by the encoder.
    for (const char* field : kOwnFields) DeleteField(headers, field);
    for (int i = 0; i < headers.Count(); ++i) WriteLine(headers.Get(i));
    // An empty Subject writes no Subject line; OneLine keeps a multi-line subject from opening new
    // header lines.
    if (!message_.Subject().empty()) WriteLine("Subject:  " + OneLine(message_.Subject()));
    if (message_.Encoding() == TMsgEncoding::meMIME) WriteLine("Mime-Version: 1.0");
}

TmsMessageEncoder::TmsMessageEncoder(TmsMessage& message, MailSink& out)
    : TmsCustomEncoder(message, out), mail_(message)
{
}

void TmsMessageEncoder::WriteHeader()
{
    const auto& sender = mail_.Sender();
    // From comes first, with the sender's name quoted as DisplayName decides.
    WriteLine("From:     " + AddressText(sender, DisplayName(sender.Name())));
    WriteAddressList("To", mail_.Recipients());
    WriteAddressList("CC", mail_.CC());
    // The receipt address is the sender's own, written bare without a name.
    if (mail_.ReturnReceipt) WriteLine("Return-Receipt-To: <" + OneLine(sender.Address()) + ">");
    // Normal priority writes no X-Priority field; low maps to 5 and high to 1, the values
    // PriorityOf in message.cpp reads back.
    if (mail_.Priority == TPriority::ptLow) WriteLine("X-Priority: 5");
    if (mail_.Priority == TPriority::ptHigh) WriteLine("X-Priority: 1");
    WriteHeaderTail();
}

TmsArticleEncoder::TmsArticleEncoder(TmsArticle& article, MailSink& out)
    : TmsCustomEncoder(article, out), article_(article)
{
}

void TmsArticleEncoder::WriteHeader()
{
    const auto& sender = article_.Sender();
    // The article's sender name is only made one-line, not passed through DisplayName.
    WriteLine("From:     " + AddressText(sender, OneLine(sender.Name())));
    WriteLine("Newsgroups: " + OneLine(article_.NewsGroups));
    WriteHeaderTail();
}

// --- text body ----------------------------------------------------------------

// Latin-1 text, 8-bit text and lines too long to send as they are go
// quoted-printable; 8-bit text not declared Latin-1 is in the system's set.
bool TmsCustomEncoder::QuotedText() const
{
    // Example: a US-ASCII message with one 300-byte line goes quoted-printable, while its charset
    // stays us-ascii.
    return message_.CharSet() == TCharSet::csISO8859 || longLines_ || eightBit_;
}

std::string TmsCustomEncoder::TextCharset() const
{
    if (message_.CharSet() == TCharSet::csISO8859) return "iso-8859-1";
    // Latin-1 takes precedence over the 8-bit check; otherwise 8-bit text gets the platform's ANSI
    // charset name and pure ASCII gets us-ascii.
    return eightBit_ ? platform::AnsiCharsetName() : "us-ascii";
}

void TmsCustomEncoder::WriteTextContentLines()
{
    WriteLine("Content-Type: text/plain; charset=" + Quoted(TextCharset()));
    WriteLine(QuotedText() ? "Content-Transfer-Encoding: quoted-printable" : "Content-Transfer-Encoding: 7bit");
}

// The Body as prepared in place, quoted-printable encoded where QuotedText
// says.
void TmsCustomEncoder::WritePreparedBody()
{
    const auto& body = message_.Body();
    if (QuotedText()) {
        // The whole Body text goes through QPEncode at once; its lines use WriteLine, not
        // WriteDataLine, because StuffDots already doubled their dots.
        QPEncode(body.Text(), [this](std::string_view line) { WriteLine(line); }, message_.ProcessMessages);
        return;
    }
    // Unencoded text is written as the prepared Body lines.
    for (const auto& line : body.Lines()) WriteLine(line);
}

void TmsCustomEncoder::WritePlainText()
{
    WriteTextContentLines();
    // The empty line ends the header block.
    WriteLine("");
    WritePreparedBody();
}

// --- attachments --------------------------------------------------------------

void TmsCustomEncoder::WritePartHeader(const TmsAttItem& item, const std::string& type, bool named)
{
    const auto name = WrittenName(item);
    // With named false the part gets no name and no Content-Disposition, so an HTML or RTF body is
    // written as the text rather than as a file.
    WriteLine("Content-Type: " + OneLine(type) + (named ? "; name=" + Quoted(name) : ""));
    WriteLine("Content-Transfer-Encoding: " + AttEncodingText(item.Encoding()));
    if (named) WriteLine("Content-Disposition: attachment; filename=" + Quoted(name));
}

void TmsCustomEncoder::WriteSinglePart()
{
    // This is reached only with at least one attachment, since Encode sends a message without
    // attachments as plain text, and only the first attachment is written.
    const auto& item = message_.Attachments().Items(0);
    switch (BodyFormatOf(item)) {
    case TBodyFormat::Html: WritePartHeader(item, "text/html", false); break;
    case TBodyFormat::Rtf: WritePartHeader(item, "text/rtf", false); break;
    case TBodyFormat::None: WritePartHeader(item, item.ContentType(), true); break;
    }
    WriteLine("");
    WriteAttachmentData(item);
}

void TmsCustomEncoder::WriteDelimiter(const std::string& boundary)
{
    // The blank line before "--boundary" belongs to the delimiter, so the preceding part keeps its
    // own last line break.
    WriteLine("");
    WriteLine("--" + boundary);
}

std::string TmsCustomEncoder::FreshBoundary(const std::string& other) const
{
    // Base64 has no "-": only the text and the parts not in base64 can
    // hold a delimiter line.
    const std::string body = message_.Body().Text();
    const auto& items = message_.Attachments();
    const auto carried = [&](const std::string& delimiter) {
        // The check covers the Body and every attachment not in base64, looking for "--" plus the
        // candidate.
        if (body.find(delimiter) != std::string::npos) return true;
        for (int i = 0; i < items.Count(); ++i)
            if (items.Items(i).Encoding() != TAttEncoding::Base64 &&
                items.Items(i).Data().find(delimiter) != std::string::npos)
                return true;
        return false;
    };
    std::string boundary;
    // Each draw is independent, so a clash with other or with any text only costs another draw.
    do boundary = NewBoundary(); while (boundary == other || carried("--" + boundary));
    return boundary;
}

void TmsCustomEncoder::WriteMultipart(bool alternative)
{
    const auto& items = message_.Attachments();
    // The outer boundary is kept so that a nested alternative section can be closed and writing
    // can return to the mixed level.
    std::string boundary = FreshBoundary();
    const std::string outer = boundary;
    WriteLine("Content-Type: " + message_.ContentType() + "; boundary=" + Quoted(boundary));
    WriteLine("");
    WriteLine(MultipartPreamble());
    WriteDelimiter(boundary);

    // With an empty Body, an HTML or RTF first attachment takes the place of the text and is
    // written without a file name.
    const bool bodyEmpty = message_.Body().Count() == 0;
    const auto firstFormat = BodyFormatOf(items.Items(0));
    bool html = bodyEmpty && firstFormat == TBodyFormat::Html;
    bool rtf = bodyEmpty && firstFormat == TBodyFormat::Rtf;
    // alt stays true while the parts being written are alternative texts; in a mixed message, a
    // leading run of them is wrapped in a nested multipart/alternative.
    bool alt = IsAlternativePart(items.Items(0));
    if (alt && !alternative) {  // the alternative texts nest inside the mixed parts
        // Passing outer keeps the inner boundary different from the one it sits inside.
        boundary = FreshBoundary(outer);
        WriteLine("Content-Type:  multipart/alternative; boundary=" + Quoted(boundary));
        WriteLine("Content-Transfer-Encoding: 7bit");
        WriteDelimiter(boundary);
    }
    if (!bodyEmpty) {
        WriteTextContentLines();
        WriteLine("");
        WritePreparedBody();
        // This delimiter opens the first attachment's part, which is why the loop writes
        // delimiters only before later items.
        WriteDelimiter(boundary);
    }
    for (int i = 0; i < items.Count(); ++i) {
        if (i > 0) {
            WriteDelimiter(boundary);
            // html and rtf apply to the first attachment only, so later parts are named again
            // unless they are alternative.
            html = rtf = false;
        }
        const auto& item = items.Items(i);
        // Parts carry a file name only in plain mixed sections: alternative texts and a first HTML
        // or RTF part standing for the Body stay unnamed.
        WritePartHeader(item, item.ContentType(), !(alternative || alt || html || rtf));
        WriteLine("");
        WriteAttachmentData(item);
        WriteLine("");
        // Example: three items in a mixed message, the first two alternative. After item 2
        // "--inner--" closes the nested section and writing returns to the outer boundary. Item 3
        // follows an outer delimiter, and "--outer--" ends the message.
        if (i + 1 == items.Count()) {
            WriteLine("--" + boundary + "--");
        } else if (alt && !IsAlternativePart(items.Items(i + 1))) {
            alt = false;
            WriteLine("--" + boundary + "--");
            boundary = outer;
        }
    }
}

void TmsCustomEncoder::WriteAttachmentData(const TmsAttItem& item)
{
    // Base64 and quoted-printable data are encoded here; 7-bit data is only split into lines and
    // dot-stuffed.
    switch (item.Encoding()) {
    case TAttEncoding::Base64: WriteBase64(item.Data()); break;
    case TAttEncoding::QuotedPrintable: WriteQuotedPrintable(item.Data()); break;
    case TAttEncoding::SevenBit: WriteTextLines(item.Data()); break;
    }
}

// Lines of 57 bytes; a last chunk of 0 bytes gives an empty line.
void TmsCustomEncoder::WriteBase64(std::string_view data)
{
    // 57 bytes encode to exactly 76 characters, so the buffer holds one full line.
    char line[kBase64LineBytes / 3 * 4];
    for (std::size_t pos = 0;; pos += kBase64LineBytes) {
        // std::min keeps the start of substr within the data when its length is a multiple of 57;
        // for example, 114 bytes give two full lines and then an empty one.
        const auto chunk = data.substr(std::min(pos, data.size()), kBase64LineBytes);
        // Base64 lines skip dot stuffing, since the base64 alphabet has no dot.
        WriteLine(std::string_view(line, Base64EncodeTo(chunk, line)));
        if (chunk.size() < kBase64LineBytes) break;
    }
}

void TmsCustomEncoder::WriteQuotedPrintable(std::string_view data)
{
    // The lines pass through WriteDataLine because attachment data was never dot-stuffed.
    QPEncode(data, [this](std::string_view line) { WriteDataLine(line); }, message_.ProcessMessages);
}

void TmsCustomEncoder::WriteTextLines(const std::string& data)
{
    for (const auto& line : SplitLines(data)) WriteDataLine(line);
}

// --- uuencoded body -----------------------------------------------------------

void TmsCustomEncoder::WriteUUBody()
{
    // The blank line ends the header, and the Body lines follow with no MIME fields.
    WriteLine("");
    for (const auto& line : message_.Body().Lines()) WriteLine(line);
    const auto& items = message_.Attachments();
    for (int i = 0; i < items.Count(); ++i) {
        const auto& item = items.Items(i);
        WriteLine("");
        // The mode is 600, and WrittenName makes the name one line.
        WriteLine("begin 600 " + WrittenName(item));
        WriteUUData(item.Data());
        WriteLine("`");
        WriteLine("end");
    }
}

// Lines of 45 bytes. Data that fills its last line exactly gets no extra
// line for zero bytes: the "`" line that follows is that line.
void TmsCustomEncoder::WriteUUData(std::string_view data)
{
    // Each 45-byte slice becomes one dot-stuffed line; empty data writes no lines, leaving only
    // the "`" and "end" lines.
    for (std::size_t pos = 0; pos < data.size(); pos += kUULineBytes)
        WriteDataLine(UUEncodeLine(data.substr(pos, kUULineBytes)));
}

// --- boundaries ---------------------------------------------------------------

namespace {

std::function<std::string()>& BoundarySource()
{
    // An empty function here means NewBoundary uses its own generator.
    static std::function<std::string()> source;
    return source;
}

}  // namespace

void SetBoundarySource(std::function<std::string()> source) { BoundarySource() = std::move(source); }

std::string NewBoundary()
{
    // An installed source's result is returned as it is, with no check of its form.
    if (BoundarySource()) return BoundarySource()();
    // The generator is seeded once, on first use, from random_device and the steady clock, and all
    // later calls share it.
    static std::mt19937 generator = [] {
        std::random_device device;
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        std::seed_seq seed{device(), device(), static_cast<unsigned>(now), static_cast<unsigned>(now >> 32)};
        return std::mt19937(seed);
    }();
    std::uniform_int_distribution<int> digit(0, 8);
    std::string boundary(8, '0');
    for (char& c : boundary) c = static_cast<char>('0' + digit(generator));
    return boundary;
}
