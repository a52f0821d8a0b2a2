/*
 * Turns UTF-8 lines into the Latin-1 lines a reply mail carries, within a byte budget. Add
 * converts a line, blanks its control characters, holds back blank lines until text follows, and
 * wraps it. It stores each piece through Put, which charges the piece's quoted-printable cost
 * against the budget. Once a piece does not fit, full_ is set and every later Add and Put does
 * nothing.
 */
#include "gateway/page_lines.h"

#include "gateway/utf8_text.h"

#include <cstdint>

namespace {

bool IsBlank(std::string_view line) { return line.find_first_not_of(' ') == std::string_view::npos; }

// Control characters have no place in mail text.
void BlankControls(std::string& text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < ' ' || c == '\x7F') c = ' ';
}

}  // namespace

PageLines::PageLines(std::size_t maxBytes, std::size_t width) : maxBytes_(maxBytes), width_(width) {}

void PageLines::Add(std::string_view utf8)
{
    if (full_) return;
    std::string line;
    line.reserve(utf8.size());
    AppendLatin1(line, utf8);
    BlankControls(line);
    if (IsBlank(line)) {
        // Blank lines before the first text are dropped, and later ones wait here, so trailing
        // blank lines never reach lines_.
        if (!lines_.empty()) ++pendingBlanks_;
        return;
    }
    for (; pendingBlanks_ > 0; --pendingBlanks_)
        if (!Put({})) return;
    // A run of blanks wider than a line carries no text: its pieces are left out.
    ForEachWrapped(line, width_, [this](std::string_view piece) { return IsBlank(piece) || Put(piece); });
}

bool PageLines::Put(std::string_view line)
{
    const std::size_t cost = MailLineBytes(line);
    if (full_ || !Fits(cost)) {
        full_ = true;
        return false;
    }
    bytes_ += cost;
    lines_.emplace_back(line);
    return true;
}

void AppendLatin1(std::string& out, std::string_view utf8)
{
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t n = Utf8Length(utf8, i);
        if (n <= 1) {
            out += n == 1 ? utf8[i] : '?';
            ++i;
            continue;
        }
        // The lead byte keeps its low 7-n bits: for "é" (C3 A9), 0xC3 & 0x1F = 0x03, and (0x03 <<
        // 6) | 0x29 = 0xE9.
        std::uint32_t cp = static_cast<unsigned char>(utf8[i]) & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out += cp <= 0xFF ? static_cast<char>(cp) : '?';
        i += n;
    }
}

std::size_t MailLineBytes(std::string_view line)
{
    std::size_t encoded = line.size();
    for (const char c : line)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '=') encoded += 2;
    // A line of 150 encoded bytes gets 2 soft breaks and costs 150 + 6 + 2 = 158 bytes.
    const std::size_t softBreaks = encoded / 73;  // "=" CR LF every 76 characters at most
    return encoded + 3 * softBreaks + 2;
}
