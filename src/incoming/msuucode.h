// The uuencode line format. A data line is a count character (the number of
// bytes on the line, 0 to 45) and four characters for every three bytes,
// each carrying 6 bits, most significant first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Value 0 is the backquote; values 1 to 63 are "!" to "_" in code order.
inline constexpr char UUAlphabet[] =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";

// Bytes on a full line: 45 bytes in 60 characters after the count character.
inline constexpr std::size_t kUULineBytes = 45;

// The line for up to 45 bytes: the count character, then 60 characters for a
// full line, or n * 4 / 3 + 1 characters for a shorter one (not padded to a
// multiple of four).
std::string UUEncodeLine(std::string_view bytes);
