/*
 * Parses settings integers, with a hexadecimal path that yields 32-bit patterns, and builds typed
 * read and write helpers on a ProfileFile's strings; text that does not parse falls back to the
 * caller's default.
 */
#include "base/settings.h"

#include "base/text_util.h"

#include <cstdint>

namespace {

bool ParseHex(const std::string& digits, std::int64_t& value)
{
    // At most eight digits, so the value fits 32 bits; empty text or any non-hex character fails.
    if (digits.empty() || digits.size() > 8) return false;
    value = 0;
    for (const char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        value = value * 16 + d;
    }
    return true;
}

bool IsHexPrefixed(const std::string& s, std::string::size_type at)
{
    // Needs more than two characters, so a bare "0x" goes to the decimal parser.
    return s.size() > 2 && s.size() > at + 1 && s[at] == '0' && (s[at + 1] == 'x' || s[at + 1] == 'X');
}

// Hexadecimal gives the 32-bit pattern, so 0xFFFFFFFF is -1.
int FromBits(std::int64_t bits, bool negative)
{
    // "0x80000000" gives INT_MIN, and "-0x10" gives -16.
    const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
    return negative ? -v : v;
}

}  // namespace

bool ParseSettingInteger(const std::string& text, int& value)
{
    const std::string s = Trim(text);
    std::string::size_type i = 0;
    // Example: "-0x1F" is negative with i of 1, "0x" is found at 1, ParseHex reads "1F" as 31, and
    // the value is -31.
    const bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) i = 1;
    std::int64_t bits;
    if (IsHexPrefixed(s, i)) {
        if (!ParseHex(s.substr(i + 2), bits)) return false;
        value = FromBits(bits, negative);
        return true;
    }
    return TryStrToInt(s, value);
}

bool ParseServerInteger(const std::string& text, int& value)
{
    const std::string s = Trim(text);
    std::int64_t bits;
    if (IsHexPrefixed(s, 0)) {
        if (!ParseHex(s.substr(2), bits)) return false;
        value = FromBits(bits, false);
        return true;
    }
    // No sign is taken before hex here, and text with a dollar sign is refused before the decimal
    // parse.
    if (s.find('$') != std::string::npos) return false;
    return TryStrToInt(s, value);
}

int ReadInteger(const ProfileFile& file, const std::string& section, const std::string& key, int def)
{
    int value;
    return ParseSettingInteger(file.ReadString(section, key, ""), value) ? value : def;
}

bool ReadBool(const ProfileFile& file, const std::string& section, const std::string& key, bool def)
{
    // The default goes in as 1 or 0, so missing or unparsable text keeps it.
    return ReadInteger(file, section, key, def ? 1 : 0) != 0;
}

void WriteInteger(ProfileFile& file, const std::string& section, const std::string& key, int value)
{
    file.WriteString(section, key, std::to_string(value));
}

void WriteBool(ProfileFile& file, const std::string& section, const std::string& key, bool value)
{
    file.WriteString(section, key, value ? "1" : "0");
}
