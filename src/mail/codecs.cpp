#include "mail/codecs.h"

#include <algorithm>
#include <array>

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789ABCDEF";

unsigned Byte(char c) { return static_cast<unsigned char>(c); }

// --- quoted-printable encoding -----------------------------------------------

bool IsBreak(char c) { return c == '\r' || c == '\n'; }

// The paragraph that starts at `pos`; moves `pos` past its line break. A CR LF
// or LF CR pair is one break, but two equal breaks are two, so an empty line
// written as LF LF is kept.
std::string_view NextParagraph(std::string_view data, std::size_t& pos)
{
    const std::size_t start = pos;
    std::size_t end = start;
    while (end < data.size() && !IsBreak(data[end])) ++end;
    pos = end;
    if (end == data.size()) return data.substr(start);
    ++pos;
    if (pos < data.size() && IsBreak(data[pos]) && data[pos] != data[end]) ++pos;
    return data.substr(start, end - start);
}

// Length of the next piece of a paragraph: the whole rest when it fits,
// else up to the last blank within the width, else the width itself.
std::size_t PieceLength(std::string_view rest)
{
    if (rest.size() <= kQPLineWidth) return rest.size();
    for (std::size_t i = kQPLineWidth; i > 0; --i)
        if (rest[i] == ' ') return i;
    return kQPLineWidth;
}

bool NeedsEscape(char c)
{
    const unsigned b = Byte(c);
    return b < 32 || b >= 128 || c == '=';
}

void AppendEscape(char c, std::string& out)
{
    out += '=';
    out += kHexDigits[Byte(c) >> 4];
    out += kHexDigits[Byte(c) & 15];
}

// A piece after a soft break that begins with "." has that dot escaped: the
// mail transport would otherwise take the line for dot-stuffed and drop it.
void AppendPiece(std::string_view piece, bool continuation, std::string& out)
{
    for (std::size_t i = 0; i < piece.size(); ++i) {
        const char c = piece[i];
        if (NeedsEscape(c) || (continuation && i == 0 && c == '.'))
            AppendEscape(c, out);
        else
            out += c;
    }
}

void EncodeParagraph(std::string_view paragraph, const LineWriter& line, std::string& out)
{
    std::size_t start = 0;
    do {
        const auto length = PieceLength(paragraph.substr(start));
        out.clear();
        AppendPiece(paragraph.substr(start, length), start > 0, out);
        start += length;
        if (start < paragraph.size()) out += '=';  // soft break
        line(out);
    } while (start < paragraph.size());
}

// --- quoted-printable decoding -----------------------------------------------

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The value of one or two hex digits, or -1.
int HexByte(std::string_view digits)
{
    int value = 0;
    for (const char c : digits) {
        const int v = HexValue(c);
        if (v < 0) return -1;
        value = value * 16 + v;
    }
    return value;
}

// Appends the line with its escapes resolved; an "=" that is the line's last
// character, or whose followers are not hex digits, stays as it is.
void AppendDecodedLine(std::string_view line, std::string& out)
{
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == '=' && i + 1 < line.size()) {
            const auto digits = line.substr(i + 1, 2);
            const int value = HexByte(digits);
            if (value >= 0) {
                out += static_cast<char>(value);
                i += 1 + digits.size();
                continue;
            }
        }
        out += line[i++];
    }
}

void CheckParagraph(const std::string& paragraph)
{
    if (paragraph.size() > kQPMaxParagraph) throw std::runtime_error("Paragraph is too large");
}

}  // namespace

// --- base64 -------------------------------------------------------------------

std::size_t Base64EncodeTo(std::string_view bytes, char* out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    char* q = out;
    for (; n >= 3; n -= 3, p += 3) {
        const unsigned v = (p[0] << 16) | (p[1] << 8) | p[2];
        q[0] = kBase64Alphabet[v >> 18];
        q[1] = kBase64Alphabet[(v >> 12) & 63];
        q[2] = kBase64Alphabet[(v >> 6) & 63];
        q[3] = kBase64Alphabet[v & 63];
        q += 4;
    }
    if (n > 0) {
        const unsigned v = (p[0] << 16) | (n == 2 ? p[1] << 8 : 0);
        q[0] = kBase64Alphabet[v >> 18];
        q[1] = kBase64Alphabet[(v >> 12) & 63];
        q[2] = n == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
        q[3] = '=';
        q += 4;
    }
    return static_cast<std::size_t>(q - out);
}

std::string Base64EncodeChunk(std::string_view bytes)
{
    std::string text((bytes.size() + 2) / 3 * 4, '\0');
    Base64EncodeTo(bytes, text.data());
    return text;
}

int Base64CharValue(char c)
{
    static const auto values = [] {
        std::array<signed char, 256> table;
        table.fill(-1);
        for (int i = 0; i < 64; ++i) table[Byte(kBase64Alphabet[i])] = static_cast<signed char>(i);
        table[Byte('=')] = 0;
        return table;
    }();
    const int v = values[Byte(c)];
    if (v < 0) throw EInOutError("Invalid Character");
    return v;
}

std::string Base64DecodeChunk(std::string_view text)
{
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        bits = (bits << 6) | static_cast<unsigned>(Base64CharValue(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xFF);
            bits &= (1u << count) - 1;
        }
    }
    const auto body = text.find_last_not_of('=');
    const std::size_t pads = body == std::string_view::npos ? text.size() : text.size() - body - 1;
    bytes.resize(bytes.size() - std::min(pads, bytes.size()));
    return bytes;
}

// --- quoted-printable ---------------------------------------------------------

void QPEncode(std::string_view data, const LineWriter& line, const MessagePump& pump)
{
    std::string out;
    out.reserve(kQPLineWidth * 3 + 1);
    std::size_t pos = 0;
    while (pos < data.size()) {
        const auto paragraph = NextParagraph(data, pos);
        if (paragraph.size() > kQPMaxParagraph) throw std::runtime_error("Paragraph is too large");
        EncodeParagraph(paragraph, line, out);
        if (pump) pump();
    }
}

void QPDecode(const Strings& lines, std::string& out, const MessagePump& pump)
{
    std::string paragraph;
    const int count = lines.Count();
    for (int i = 0; i < count; ++i) {
        const std::string line = lines.Get(i).substr(0, 255);
        AppendDecodedLine(line, paragraph);
        const bool soft = !line.empty() && line.back() == '=';
        if (soft) paragraph.pop_back();
        CheckParagraph(paragraph);
        if (soft) continue;
        if (paragraph.empty() || paragraph.back() != '\x1A') paragraph += "\r\n";
        out += paragraph;
        paragraph.clear();
        if (pump) pump();
    }
    out += paragraph;  // text after a final soft break is kept
}

TQuotedPrintable::TQuotedPrintable(std::string& stream, Strings& lines, MessagePump pump)
    : stream_(stream), lines_(lines), pump_(std::move(pump))
{
}

void TQuotedPrintable::Encode()
{
    QPEncode(stream_, [this](std::string_view line) { lines_.Add(std::string(line)); }, pump_);
}

void TQuotedPrintable::Decode() { QPDecode(lines_, stream_, pump_); }

std::string QPDecodeText(std::string_view text)
{
    StringList lines{std::string(text)};
    std::string bytes;
    TQuotedPrintable(bytes, lines).Decode();
    return bytes.substr(0, bytes.find_first_of("\r\n"));
}
