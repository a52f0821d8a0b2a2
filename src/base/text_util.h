// Small text helpers shared by the whole program. Strings are byte strings;
// positions are 1-based; comparisons are exact and case-sensitive.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

// Whether `part` occurs in `text`.
bool Contains(std::string_view text, std::string_view part);

// Replaces the pattern until it no longer occurs, searching from the start
// after every replacement, so "ab" -> "b" turns "aab" into "b". The pattern
// must not be empty and the replacement must not contain it.
std::string ReplaceAll(const std::string& pattern, const std::string& text,
                       const std::string& replacement);

// 1-based position of the second, non-overlapping occurrence; 0 if none.
int SecondOccurrence(const std::string& pattern, const std::string& text);

// How often the one character of `ch` occurs; 0 unless `ch` is one character.
int CountChar(const std::string& ch, const std::string& text);

// The text before its first blank; empty when it holds no blank.
std::string TextBeforeBlank(const std::string& text);

// The text after the URL's last "."; empty when the URL is empty, ends with
// "/" or holds no ".".
std::string UrlFileExtension(const std::string& url);

// The 32-bit integer the trimmed text holds (sign, decimal, or hexadecimal
// after "$"); 0 for anything else.
int StrToIntOrZero(const std::string& text);

// Parses like StrToIntOrZero but says whether the text was an integer.
bool TryStrToInt(const std::string& text, int& value);

// The path up to and including its last backslash; the path itself when it
// holds none.
std::string PathFolder(const std::string& path);

// The text without leading and trailing blanks and control characters.
std::string Trim(const std::string& text);

// A length of time as a clock shows it: "2:30", "0:05", "1:05:00" (hours
// from an hour on); what is below a second is rounded up, less than 0 is 0.
std::string DurationText(std::chrono::steady_clock::duration time);
