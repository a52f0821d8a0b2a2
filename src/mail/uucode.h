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
// Characters of a data line that are looked at; the rest is ignored.
inline constexpr std::size_t kUUMaxLineLength = 255;

// The line for up to 45 bytes: the count character, then 60 characters for a
// full line, or n * 4 / 3 + 1 characters for a shorter one (not padded to a
// multiple of four).
std::string UUEncodeLine(std::string_view bytes);

// The value (0..63) of a character of the alphabet; the blank also stands
// for 0. Throws EInOutError "Invalid Character" for any other character.
int UUDecodeChar(char c);

// Decodes one data line into `out` and returns the number of bytes written:
// the declared count, at most `capacity` (45 is always enough). Bits that
// the line does not supply count as 0; characters after the 60th of a full
// line are ignored, and so is anything past the 255th character. Throws
// EInOutError "Invalid Character" for a character outside the alphabet and
// for a count above 45, which no line can carry. An empty line gives nothing.
std::size_t UUDecodeLine(std::string_view line, char* out, std::size_t capacity);
// The same, as a byte string.
std::string UUDecodeLine(std::string_view line);

// "begin", a blank, a mode of three or four digits, a blank and a name: true
// when the first five characters are "BEGIN" in any case, the line has at
// least 9 characters and what follows, trimmed, begins with a number.
bool IsUUBeginLine(std::string_view line);
// The lines that end a block's data: the zero-count line, a lone backquote,
// and "end" in any case.
bool IsUUZeroCountLine(std::string_view line);
bool IsUUEndLine(std::string_view line);
// The name after "begin 600 ": up to the closing double quote when it is
// quoted (empty without one), else up to the first blank. A four-digit mode
// leaves a blank in front and so gives an empty name.
std::string UUBeginFileName(std::string_view line);
