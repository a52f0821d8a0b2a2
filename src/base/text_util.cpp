/*
 * Byte-string helpers: searching, replacing, counting, trimming, integer parsing with decimal or
 * "$" hexadecimal, path and URL pieces, and clock-style durations. Each function works on its
 * arguments alone and keeps no state. Integer parsing reads the text through Trim, and
 * StrToIntOrZero is TryStrToInt with 0 on failure.
 */
#include "base/text_util.h"

#include <algorithm>
#include <cstdint>
#include <limits>

bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

std::string ReplaceAll(const std::string& pattern, const std::string& text,
                       const std::string& replacement)
{
    std::string result = text;
    // An empty pattern would match at every position, so the text comes back unchanged.
    if (pattern.empty()) return result;
    // A replacement that holds the pattern would make the passes endless:
    // replace each occurrence once instead.
    const bool rescan = replacement.find(pattern) == std::string::npos;
    std::string::size_type from = 0;
    for (;;) {
        const auto p = result.find(pattern, from);
        if (p == std::string::npos) return result;
        result.replace(p, pattern.size(), replacement);
        // A new occurrence can only begin within pattern-length of where the
        // replacement started, so the search need not go back further.
        from = rescan ? (p >= pattern.size() ? p - pattern.size() + 1 : 0)
                      : p + replacement.size();
    }
}

int SecondOccurrence(const std::string& pattern, const std::string& text)
{
    // Both an empty pattern and a missing first occurrence give 0.
    if (pattern.empty()) return 0;
    const auto first = text.find(pattern);
    if (first == std::string::npos) return 0;
    // The second search starts past the whole first match, so overlaps don't count: "aa" in "aaaa"
    // finds 0, then 2, and returns 3.
    const auto second = text.find(pattern, first + pattern.size());
    return second == std::string::npos ? 0 : static_cast<int>(second) + 1;
}

int CountChar(const std::string& ch, const std::string& text)
{
    // Only a one-byte `ch` is counted; "" or "ab" gives 0.
    if (ch.size() != 1) return 0;
    int n = 0;
    for (const char c : text) n += c == ch[0];
    return n;
}

std::string TextBeforeBlank(const std::string& text)
{
    const auto p = text.find(' ');
    return p == std::string::npos ? std::string() : text.substr(0, p);
}

std::string UrlFileExtension(const std::string& url)
{
    if (url.empty() || url.back() == '/') return {};
    const auto p = url.rfind('.');
    return p == std::string::npos ? std::string() : url.substr(p + 1);
}

std::string Trim(const std::string& text)
{
    // Every byte up to and including the space counts as blank, so tabs, CR and LF are trimmed
    // too. Bytes of 0x80 and above compare as unsigned and are kept.
    auto isSpace = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    std::string::size_type b = 0, e = text.size();
    while (b < e && isSpace(text[b])) ++b;
    while (e > b && isSpace(text[e - 1])) --e;
    return text.substr(b, e - b);
}

bool TryStrToInt(const std::string& text, int& value)
{
    const std::string s = Trim(text);
    std::string::size_type i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    unsigned base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    }
    // A text that is empty, or only a sign and/or "$", is rejected.
    if (i == s.size()) return false;
    std::uint64_t magnitude = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        magnitude = magnitude * base + digit;
        // The check after each digit keeps the magnitude within 32 bits, so it cannot overflow and
        // anything past $FFFFFFFF or 4294967295 fails.
        if (magnitude > 0xFFFFFFFFull) return false;
    }
    if (base == 16) {
        // Hexadecimal gives the 32-bit pattern, so $FFFFFFFF is -1.
        const auto bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
        value = negative ? -bits : bits;
        return !(negative && bits == std::numeric_limits<std::int32_t>::min());
    }
    // Decimal values are range-checked on the signed value, so "-2147483648" is accepted while
    // "2147483648" fails.
    const std::int64_t signedValue = negative ? -static_cast<std::int64_t>(magnitude)
                                              : static_cast<std::int64_t>(magnitude);
    if (signedValue < std::numeric_limits<std::int32_t>::min() ||
        signedValue > std::numeric_limits<std::int32_t>::max())
        return false;
    value = static_cast<int>(signedValue);
    return true;
}

int StrToIntOrZero(const std::string& text)
{
    int value = 0;
    return TryStrToInt(text, value) ? value : 0;
}

std::string PathFolder(const std::string& path)
{
    const auto p = path.rfind('\\');
    return p == std::string::npos ? path : path.substr(0, p + 1);
}

std::string DurationText(std::chrono::steady_clock::duration time)
{
    // ceil rounds up any part of a second (4.2 s gives 5), and max clamps a negative length to 0.
    const std::int64_t seconds = std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::seconds>(time).count());
    const std::int64_t hours = seconds / 3600, minutes = seconds / 60 % 60;
    const auto twoDigits = [](std::int64_t value) { return (value < 10 ? "0" : "") + std::to_string(value); };
    const std::string clock = twoDigits(minutes) + ":" + twoDigits(seconds % 60);
    // 150 s gives hours 0 and clock "02:30", and "2" plus ":30" makes "2:30". 3900 s gives
    // "1:05:00". Hours are not taken modulo a day.
    return hours > 0 ? std::to_string(hours) + ":" + clock : std::to_string(minutes) + clock.substr(2);
}
