// UTF-8 and Latin-1, as a page's bytes arrive and as its text leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The length of the UTF-8 sequence at `i`, or 0 when it is not one.
std::size_t Utf8Length(std::string_view s, std::size_t i);
bool IsUtf8(std::string_view s);
// The character as UTF-8; NUL, surrogates and values beyond Unicode become "?".
void AppendUtf8(std::string& out, std::uint32_t cp);
// UTF-8 text when the bytes are valid UTF-8; otherwise they are read as Latin-1.
std::string AsUtf8(const std::string& bytes);
// Latin-1 from UTF-8 text; a character beyond Latin-1 becomes "?".
std::string Utf8ToLatin1(std::string_view utf8);
