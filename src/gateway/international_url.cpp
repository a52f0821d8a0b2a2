/*
 * Turns text from a mail into forms a fetch can use. TextAsUtf8 turns bytes of a declared charset
 * into UTF-8, and CharsetOf reads that charset from a Content-Type. AsciiUrl cuts a UTF-8 URL into
 * its parts, percent-encodes its high bytes and hands the host to AsciiHost. AsciiHost encodes
 * each non-ASCII label with Punycode under "xn--". Pure ASCII input passes through each of these
 * unchanged.
 */
#include "gateway/international_url.h"

#include "gateway/utf8_text.h"
#include "mail/mail_text.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

// What windows-1252 puts at 0x80..0x9F; 0 where it puts nothing (the byte
// then stands for itself).
constexpr std::uint32_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

bool IsAscii(const std::string& text)
{
    return std::none_of(text.begin(), text.end(), [](char c) { return c & 0x80; });
}

// The code points of valid UTF-8; none when it is not.
std::optional<std::u32string> CodePoints(const std::string& utf8)
{
    std::u32string points;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t n = Utf8Length(utf8, i);
        if (n == 0) return std::nullopt;
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte keeps its low 7 - n bits. For "é" (C3 A9): 0xC3 & 0x1F = 3, and (3 << 6) |
        // 0x29 = 0xE9.
        std::uint32_t cp = n == 1 ? lead : lead & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        // Beyond Unicode or a surrogate: no character a host name can hold.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        points += static_cast<char32_t>(cp);
        i += n;
    }
    return points;
}

// Host names compare without case: ASCII and Latin-1 capitals are lowered
// before the label is encoded.
char32_t LowerLetter(char32_t c)
{
    // 0xD7, the multiplication sign, sits among the Latin-1 capitals but has no lower case. É
    // (0xC9) becomes é (0xE9).
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
    return c;
}

// RFC 3492's bias adaptation.
std::uint32_t Adapt(std::uint32_t delta, std::uint32_t points, bool first)
{
    constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
    // The first adaptation divides by damp and later ones by 2. The result then grows by its share
    // over the number of code points handled.
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
        delta /= base - tmin;
        k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
}

// Digits 0..25 are "a".."z" and 26..35 are "0".."9": 27 gives "1".
char Digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::string PercentEncoded(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Only bytes of 0x80 and above are encoded, so "é" becomes "%C3%A9"; ASCII, including
        // blanks, is copied as it is.
        if (b < 0x80) {
            out += c;
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

}  // namespace

std::string TextAsUtf8(const std::string& bytes, const std::string& charset)
{
    const std::string set = mstext::Lower(charset);
    if (IsAscii(bytes)) return bytes;
    if (set != "windows-1252" && set != "cp1252") return AsUtf8(bytes);
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes 0x80..0x9F take the table's code point: 0x80 gives U+20AC. A zero entry, and every
        // other byte, stands for the code point of its own value: 0xE9 gives U+00E9.
        const std::uint32_t mapped = b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : 0;
        AppendUtf8(out, mapped ? mapped : b);
    }
    return out;
}

std::string Punycode(const std::string& utf8Label)
{
    constexpr std::uint32_t base = 36, tmin = 1, tmax = 26;
    const auto input = CodePoints(utf8Label);
    // An empty result, for invalid UTF-8 or a label that is empty or longer than 63 code points,
    // makes AsciiHost keep the label as written.
    if (!input || input->empty() || input->size() > 63) return {};
    std::u32string label;
    for (const char32_t c : *input) label += LowerLetter(c);
    std::string output;
    // The ASCII code points come first, followed by a "-" only when there are any.
    for (const char32_t c : label)
        if (c < 0x80) output += static_cast<char>(c);
    const std::uint32_t basic = static_cast<std::uint32_t>(output.size());
    if (basic > 0) output += '-';
    std::uint32_t n = 0x80, delta = 0, bias = 72, handled = basic;
    while (handled < label.size()) {
        // Each round takes the smallest code point not yet handled. Every earlier position adds to
        // delta per step from n to m.
        std::uint32_t m = 0x10FFFF;  // every code point is at most this
        for (const char32_t c : label)
            if (c >= n && c < m) m = c;
        delta += (m - n) * (handled + 1);  // small: 63 code points at most
        n = m;
        for (const char32_t c : label) {
            if (c < n) ++delta;
            if (c != n) continue;
            std::uint32_t q = delta;
            // Traced for "ü" (0xFC): delta = 124 and bias = 72. At k = 36, t = 1, giving digit 19
            // ("t") and q = 3. At k = 72, t = 1, giving digit 3 ("d") and q = 0. At k = 108, t =
            // 26 and the loop breaks. The final digit 0 ("a") makes the label "tda", so the host
            // label becomes "xn--tda".
            for (std::uint32_t k = base;; k += base) {
                const std::uint32_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
                if (q < t) break;
                output += Digit(t + (q - t) % (base - t));
                q = (q - t) / (base - t);
            }
            output += Digit(q);
            bias = Adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return output;
}

std::string AsciiHost(const std::string& utf8Host)
{
    if (IsAscii(utf8Host)) return utf8Host;
    std::string out;
    for (std::size_t start = 0;;) {
        const auto dot = utf8Host.find('.', start);
        // A length of npos takes the rest of the host, the last label.
        const std::string label = utf8Host.substr(start, dot == std::string::npos ? dot : dot - start);
        const std::string code = IsAscii(label) ? std::string() : Punycode(label);
        // A label that cannot be encoded stays as it is: the URL check refuses it.
        out += IsAscii(label) || code.empty() ? label : "xn--" + code;
        if (dot == std::string::npos) return out;
        out += '.';
        start = dot + 1;
    }
}

std::string AsciiUrl(const std::string& utf8Url)
{
    if (IsAscii(utf8Url) || !IsUtf8(utf8Url)) return utf8Url;
    const auto scheme = utf8Url.find("://");
    // Without "://" there is no host to encode, so the whole text is percent-encoded.
    if (scheme == std::string::npos) return PercentEncoded(utf8Url);
    const std::size_t start = scheme + 3;
    const auto end = std::min(utf8Url.find_first_of("/?#", start), utf8Url.size());
    const std::string authority = utf8Url.substr(start, end - start);
    // user@host:port: only the host has a form of its own.
    const auto at = authority.rfind('@');
    const std::size_t hostStart = at == std::string::npos ? 0 : at + 1;
    const auto colon = authority.find(':', hostStart);
    const std::string host = authority.substr(hostStart, colon == std::string::npos ? colon : colon - hostStart);
    const std::string port = colon == std::string::npos ? std::string() : authority.substr(colon);
    return utf8Url.substr(0, start) + PercentEncoded(authority.substr(0, hostStart)) + AsciiHost(host) +
           PercentEncoded(port) + PercentEncoded(utf8Url.substr(end));
}

std::string CharsetOf(const std::string& contentType)
{
    const std::string lower = mstext::Lower(contentType);
    // The first "charset=" anywhere in the lower-cased type is read up to a ";", with quotes and
    // blanks removed: "text/html; Charset=\"UTF-8\"" gives "utf-8".
    const auto at = lower.find("charset=");
    if (at == std::string::npos) return {};
    std::string value = lower.substr(at + 8);
    value = value.substr(0, value.find_first_of(";"));
    value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == '"' || c == ' ' || c == '\t'; }),
                value.end());
    return value;
}
