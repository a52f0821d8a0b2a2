/*
 * Turns up to 45 bytes into one uuencode data line: the count character, then the bytes read three
 * at a time as 6-bit groups through UUAlphabet, with zero bytes filling a short last group.
 */
#include "incoming/msuucode.h"

#include <algorithm>

std::string UUEncodeLine(std::string_view bytes)
{
    const std::size_t n = std::min(bytes.size(), kUULineBytes);
    // For 10 bytes, 10 * 4 / 3 + 1 gives 14 characters; bytes past 45 are dropped by the min
    // above.
    const std::size_t chars = n == kUULineBytes ? 60 : n * 4 / 3 + 1;
    std::string line(1, UUAlphabet[n]);
    line.reserve(1 + chars);
    // The n bytes, followed by zero bytes, read as 6-bit groups.
    const auto bits = [&](std::size_t i) -> unsigned {
        return i < n ? static_cast<unsigned char>(bytes[i]) : 0u;
    };
    for (std::size_t group = 0; line.size() < 1 + chars; group += 3) {
        const unsigned v = (bits(group) << 16) | (bits(group + 1) << 8) | bits(group + 2);
        for (int shift = 18; shift >= 0 && line.size() < 1 + chars; shift -= 6)
            line += UUAlphabet[(v >> shift) & 63];
    }
    return line;
}
