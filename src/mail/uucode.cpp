/*
 * Decodes and encodes single uuencode lines and recognises the begin, end and zero-count lines
 * around them. Decoding goes through one table of character values. A full 60-character line takes
 * a fast path: sixteen characters at a time with SSE2 where the processor has it, group by group
 * otherwise. Every other line is decoded group by group and then bit by bit. Any character outside
 * the alphabet throws EInOutError.
 */
#include "mail/uucode.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#define UUCODE_WITH_SSE2 1
#endif

#include "base/byte_search.h"
#include "mail/codecs.h"
#include "mail/mail_text.h"

namespace {

// Character values for decoding: -1 marks a character outside the alphabet.
constexpr auto kDecodeTable = [] {
    std::array<signed char, 256> table{};
    // Every byte value starts out invalid, so only the 64 alphabet characters and the blank
    // decode. DecodeGroup and the bit loop rely on this -1 being negative.
    table.fill(-1);
    for (int v = 0; v < 64; ++v) table[static_cast<unsigned char>(UUAlphabet[v])] = static_cast<signed char>(v);
    // The blank is accepted as a second spelling of 0, beside the backquote that UUAlphabet[0]
    // gives.
    table[' '] = 0;
    return table;
}();

[[noreturn]] void InvalidCharacter() { throw EInOutError("Invalid Character"); }

// Four characters give three bytes.
inline int DecodeGroup(const unsigned char* in, const std::array<signed char, 256>& table, unsigned char* out)
{
    // The four values are packed into 24 bits, first character most significant. An invalid -1
    // corrupts the bytes, which is why callers test the sign of the OR returned below and not the
    // bytes.
    const int a = table[in[0]], b = table[in[1]], c = table[in[2]], d = table[in[3]];
    const unsigned v = static_cast<unsigned>(a) << 18 | static_cast<unsigned>(b) << 12 |
                       static_cast<unsigned>(c) << 6 | static_cast<unsigned>(d);
    out[0] = static_cast<unsigned char>(v >> 16);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v);
    return a | b | c | d;  // negative when one was invalid
}

#ifdef UUCODE_WITH_SSE2

// Tested once at start-up; without SSE2 the scalar groups decode every line.
const bool kSse2 = ProcessorHasSse2();

// Sixteen characters, checked to be " " to "`", to twelve bytes: each four
// characters' six bits to three bytes, in 32-bit lanes.
__attribute__((target("sse2"))) __m128i DecodeSixteen(const unsigned char* in, unsigned char* out)
{
    const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    // Saturating subtraction leaves a nonzero byte exactly where a character lies above the
    // backquote or below the blank, so one OR marks every character outside that range.
    const __m128i outside = _mm_or_si128(_mm_subs_epu8(chars, _mm_set1_epi8('`')),
                                         _mm_subs_epu8(_mm_set1_epi8(' '), chars));
    // Subtracting the blank and keeping six bits maps the backquote (0x60 - 0x20 = 64) to 0, the
    // value the table gives it. The range check above is therefore the only validity test needed.
    const __m128i v = _mm_and_si128(_mm_sub_epi8(chars, _mm_set1_epi8(' ')), _mm_set1_epi8(0x3F));
    const __m128i byte = _mm_set1_epi32(0xFF);
    // Each 32-bit lane holds one group, with its first character in the low byte, as the
    // little-endian load puts it.
    const __m128i a = _mm_and_si128(v, byte), b = _mm_and_si128(_mm_srli_epi32(v, 8), byte);
    const __m128i c = _mm_and_si128(_mm_srli_epi32(v, 16), byte), d = _mm_srli_epi32(v, 24);
    // The three bytes in the order they are written: a b c d make aaaaaabb bbbbcccc ccdddddd.
    const __m128i first = _mm_or_si128(_mm_slli_epi32(a, 2), _mm_srli_epi32(b, 4));
    const __m128i second = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(b, _mm_set1_epi32(0x0F)), 4),
                                        _mm_srli_epi32(c, 2));
    const __m128i third = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(c, _mm_set1_epi32(0x03)), 6), d);
    const __m128i bytes = _mm_or_si128(first, _mm_or_si128(_mm_slli_epi32(second, 8), _mm_slli_epi32(third, 16)));
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), bytes);
    // Only the low three bytes of each lane are kept, in first, second, third order by the
    // little-endian store, so the twelve output bytes are contiguous.
    for (int i = 0; i < 4; ++i) std::memcpy(out + 3 * i, &lanes[i], 3);
    return outside;
}

// The blocks start at characters 0, 16, 32 and 44: the last overlaps the
// one before it by a group, which is decoded twice to the same bytes.
__attribute__((target("sse2"))) std::size_t DecodeFullLineInBlocks(std::string_view data, char* out)
{
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    __m128i outside = DecodeSixteen(in, bytes);
    outside = _mm_or_si128(outside, DecodeSixteen(in + 16, bytes + 12));
    outside = _mm_or_si128(outside, DecodeSixteen(in + 32, bytes + 24));
    // Characters 44 to 59 fill bytes 33 to 44: 44 + 16 = 60 and 33 + 12 = 45, so nothing is read
    // or written past the line.
    outside = _mm_or_si128(outside, DecodeSixteen(in + 44, bytes + 33));
    // All sixteen bytes of the accumulated mask must be zero. The exception comes only after all
    // 45 bytes are already in `out`.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(outside, _mm_setzero_si128())) != 0xFFFF) InvalidCharacter();
    return kUULineBytes;
}

#endif

// The common line: 60 characters for 45 bytes, written straight to `out`.
std::size_t DecodeFullLine(std::string_view data, const std::array<signed char, 256>& table, char* out)
{
#ifdef UUCODE_WITH_SSE2
    // The block path reads and writes fixed widths, so it depends on the caller passing exactly 60
    // characters and room for 45 bytes.
    if (kSse2) return DecodeFullLineInBlocks(data, out);
#endif
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    int invalid = 0;
    // Fifteen groups of four characters. Their invalid flags are ORed together and checked once
    // after the loop.
    for (std::size_t g = 0; g < kUULineBytes / 3; ++g) invalid |= DecodeGroup(in + 4 * g, table, bytes + 3 * g);
    if (invalid < 0) InvalidCharacter();
    return kUULineBytes;
}

// Checks that `text` starts with an optional sign and then only digits.
bool IsInteger(std::string_view text)
{
    // A lone sign leaves an empty text, which does not count as an integer.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string UUEncodeLine(std::string_view bytes)
{
    // More than 45 bytes are cut to 45; the rest are not encoded.
    const std::size_t n = std::min(bytes.size(), kUULineBytes);
    // For example, n = 2 gives 2 * 4 / 3 + 1 = 3 characters, carrying 18 bits for the 16 of the
    // data. A full line is fixed at 60 because the formula would give 61.
    const std::size_t chars = n == kUULineBytes ? 60 : n * 4 / 3 + 1;
    std::string line(1, UUAlphabet[n]);
    line.reserve(1 + chars);
    // The n bytes, followed by zero bytes, read as 6-bit groups.
    const auto bits = [&](std::size_t i) -> unsigned {
        return i < n ? static_cast<unsigned char>(bytes[i]) : 0u;
    };
    // Bytes past n read as zero. The loop stops in the middle of a group once the computed number
    // of characters is reached.
    for (std::size_t group = 0; line.size() < 1 + chars; group += 3) {
        const unsigned v = (bits(group) << 16) | (bits(group + 1) << 8) | bits(group + 2);
        for (int shift = 18; shift >= 0 && line.size() < 1 + chars; shift -= 6)
            line += UUAlphabet[(v >> shift) & 63];
    }
    return line;
}

int UUDecodeChar(char c)
{
    const int v = kDecodeTable[static_cast<unsigned char>(c)];
    if (v < 0) InvalidCharacter();
    return v;
}

std::size_t UUDecodeLine(std::string_view line, char* out, std::size_t capacity)
{
    if (line.empty()) return 0;
    // Past 255 characters nothing is looked at, not even checked.
    line = line.substr(0, kUUMaxLineLength);
    // The count character is validated like any other, so an invalid one throws before any data is
    // read.
    const std::size_t n = static_cast<std::size_t>(UUDecodeChar(line[0]));
    if (n > kUULineBytes) InvalidCharacter();
    const auto& table = kDecodeTable;
    // A full count takes at most 60 data characters and ignores the rest. A shorter count keeps
    // all remaining characters, and each of them is still checked below.
    const std::string_view data = line.substr(1, n == kUULineBytes ? 60 : std::string_view::npos);
    // Only an exact 60-character full line with room for 45 bytes takes the fast path. A full
    // count with fewer characters falls through to the code below, where its missing bits read as
    // zero.
    if (n == kUULineBytes && data.size() == 60 && capacity >= kUULineBytes) return DecodeFullLine(data, table, out);

    unsigned char bytes[kUULineBytes] = {};  // bits not supplied stay 0
    // Whole groups: four characters give three bytes.
    const std::size_t groups = std::min(data.size() / 4, kUULineBytes / 3);
    int invalid = 0;
    for (std::size_t g = 0; g < groups; ++g)
        invalid |= DecodeGroup(reinterpret_cast<const unsigned char*>(data.data()) + 4 * g, table, bytes + 3 * g);
    if (invalid < 0) InvalidCharacter();
    std::size_t made = 3 * groups;
    const std::size_t used = 4 * groups;
    // The rest bit by bit; past 360 bits the characters are only checked.
    unsigned acc = 0;
    int bits = 0;
    for (const char c : data.substr(used)) {
        const int v = table[static_cast<unsigned char>(c)];
        if (v < 0) InvalidCharacter();
        // Once 45 bytes are made, the remaining characters are still validated but add nothing.
        if (made == kUULineBytes) continue;
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes[made++] = static_cast<unsigned char>(acc >> bits);
            // Masking keeps only the leftover bits, so acc stays below 2^14. For example, two
            // characters give 12 bits: one byte, with 4 bits left over.
            acc &= (1u << bits) - 1;
        }
    }
    // Leftover bits fill the top of one more byte, the rest zero; whether that byte is returned
    // depends on the count.
    if (bits > 0 && made < kUULineBytes) bytes[made] = static_cast<unsigned char>(acc << (8 - bits));
    // The count decides how many bytes come out. A count of 2 over 8 characters gives 2 bytes; a
    // count of 45 over 4 characters gives 3 decoded bytes and 42 zeros.
    const std::size_t count = std::min(n, capacity);
    std::copy_n(bytes, count, out);
    return count;
}

std::string UUDecodeLine(std::string_view line)
{
    // 45 bytes always suffice, so the count is never cut short here.
    char bytes[kUULineBytes];
    return std::string(bytes, UUDecodeLine(line, bytes, sizeof bytes));
}

bool IsUUBeginLine(std::string_view line)
{
    // "begin 644" is exactly 9 characters: the word, a blank and a three-digit mode.
    if (line.size() < 9 || !mstext::StartsWithNoCase(line, "BEGIN")) return false;
    // Everything after the five letters is trimmed, and its first three characters must form an
    // integer; for "begin 644 file" that is "644".
    return IsInteger(std::string_view(mstext::Trim(line.substr(5))).substr(0, 3));
}

bool IsUUZeroCountLine(std::string_view line) { return line == "`"; }

bool IsUUEndLine(std::string_view line) { return line.size() == 3 && mstext::StartsWithNoCase(line, "END"); }

std::string UUBeginFileName(std::string_view line)
{
    // The name starts at character 10, just after "begin", a blank, a three-digit mode and a
    // blank. Shorter lines have no name.
    if (line.size() <= 10) return {};
    const std::string_view rest = line.substr(10);
    if (rest[0] == '"') {
        const auto close = rest.find('"', 1);
        // The name is the text between the quotes, without them.
        return close == std::string_view::npos ? std::string() : std::string(rest.substr(1, close - 1));
    }
    // An unquoted name ends at the first blank, or runs to the end of the line when there is none.
    return std::string(rest.substr(0, rest.find(' ')));
}
