// Small text helpers shared by the mail units: byte strings, positions as in
// std::string (the callers count from 0 here).
#pragma once

#include <string>
#include <string_view>

namespace mstext {

// Short fields of the mail library hold at most this many characters.
inline constexpr std::size_t kShortLength = 255;

// Cuts text to kShortLength characters.
std::string Short(std::string_view text);
// Removes blanks and control characters (bytes up to 32) at both ends.
std::string Trim(std::string_view text);
std::string_view TrimView(std::string_view text);
// ASCII upper and lower case; other bytes stay as they are.
std::string Upper(std::string_view text);
std::string Lower(std::string_view text);
// True when text begins with prefix, compared without regard to ASCII case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// The name part of a path: what follows the last "\", "/" or ":".
std::string FileNamePart(std::string_view path);
// Each line break (CR LF, lone CR, lone LF) replaced by one blank, so the
// text cannot start a new line where it is written.
std::string OneLine(std::string_view text);
// A mail's body: what follows the first empty line; empty when no line is.
std::string_view BodyOf(std::string_view text);
// A mail's header lines: all that comes before its body.
std::string_view HeaderOf(std::string_view text);

}  // namespace mstext
