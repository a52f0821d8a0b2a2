/*
 * Byte-wise text helpers for mail: trimming, ASCII case mapping, path and header splitting, and
 * folding line breaks into blanks.
 */
#include "mail/mail_text.h"

#include <algorithm>

namespace mstext {

namespace {

char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// Control bytes and the blank count as space; bytes above 127 never do, since the byte is compared
// as unsigned.
bool IsSpace(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

std::string Short(std::string_view text) { return std::string(text.substr(0, kShortLength)); }

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }

std::string_view TrimView(std::string_view text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsSpace(text[first])) ++first;
    while (last > first && IsSpace(text[last - 1])) --last;
    // Input made only of spaces yields an empty view.
    return text.substr(first, last - first);
}

std::string Upper(std::string_view text)
{
    std::string s(text);
    std::transform(s.begin(), s.end(), s.begin(), UpperChar);
    return s;
}

std::string Lower(std::string_view text)
{
    std::string s(text);
    std::transform(s.begin(), s.end(), s.begin(), LowerChar);
    return s;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (UpperChar(text[i]) != UpperChar(prefix[i])) return false;
    return true;
}

std::string FileNamePart(std::string_view path)
{
    // Example: C:\dir/a.txt gives a.txt, and a path ending in a separator gives an empty name.
    const auto slash = path.find_last_of("\\/:");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string OneLine(std::string_view text)
{
    std::string s;
    s.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            s += c;
            continue;
        }
        s += ' ';
        // A CR LF pair consumes both bytes and yields one blank, so "a\r\n\nb" becomes "a  b".
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return s;
}

// The header is the text minus the body's length, so a text with no empty line is all header.
std::string_view HeaderOf(std::string_view text) { return text.substr(0, text.size() - BodyOf(text).size()); }

std::string_view BodyOf(std::string_view text)
{
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) break;
        std::size_t next = end + 1;
        if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
        // An empty line is a break that starts right at pos; example: "A: 1\r\n\r\nbody" returns
        // "body", and a text that starts with a break has an empty header.
        if (end == pos) return text.substr(next);
        pos = next;
    }
    // A text with no empty line that is itself ended by a break has no body.
    return {};
}

}  // namespace mstext
