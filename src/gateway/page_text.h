// The readable text of a fetched page, as a reply mail carries it: tags
// dropped, entities and numeric references decoded, links numbered and
// listed at the end, every line at most kPageTextWidth characters, in
// Latin-1 (characters beyond it become "?").
#pragma once

#include <string>
#include <vector>

inline constexpr std::size_t kPageTextWidth = 64;

// The lines of an HTML page's text; `baseUrl` completes relative links.
std::vector<std::string> HtmlPageText(const std::string& html, const std::string& baseUrl);
// The lines of a plain text, long lines wrapped.
std::vector<std::string> PlainPageText(const std::string& text);

// UTF-8 text when the bytes are valid UTF-8; otherwise they are read as Latin-1.
std::string AsUtf8(const std::string& bytes);
// Latin-1 from UTF-8 text; a character beyond Latin-1 becomes "?".
std::string Utf8ToLatin1(const std::string& utf8);
// The lines cut at the last blank within `width` characters (or at `width`
// when a word is longer).
std::vector<std::string> WrapLines(const std::vector<std::string>& lines, std::size_t width = kPageTextWidth);
// The link as an absolute URL, taken relative to `base`.
std::string ResolveLink(const std::string& base, const std::string& link);
