// The readable text of a fetched page, as a reply mail carries it: tags
// dropped, entities and numeric references decoded, links numbered and
// listed at the end, every line at most kPageTextWidth characters, in
// Latin-1 (characters beyond it become "?"). Every pass over the page is
// linear, and the text kept is bounded by the limits.
#pragma once

#include "gateway/page_lines.h"
#include "gateway/utf8_text.h"

#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::size_t kMaxPageLinks = 2000;
inline constexpr std::size_t kMaxShownLinkLength = 200;

struct PageTextLimits {
    // Of the lines in the mail, with their CR LF and quoting; a text that
    // would be longer is cut and ends with a line saying so.
    std::size_t MaxBytes = SIZE_MAX;
    // Links numbered and listed; the rest are counted in one line.
    std::size_t MaxLinks = kMaxPageLinks;
};

// The lines of an HTML page's text; `baseUrl` completes relative links.
std::vector<std::string> HtmlPageText(const std::string& html, const std::string& baseUrl,
                                      const PageTextLimits& limits = {});
// The lines of a plain text, long lines wrapped.
std::vector<std::string> PlainPageText(const std::string& text, const PageTextLimits& limits = {});

// The lines cut at the last blank within `width` characters (or at `width`
// when a word is longer).
std::vector<std::string> WrapLines(const std::vector<std::string>& lines, std::size_t width = kPageTextWidth);
// The link as an absolute URL, taken relative to `base`.
std::string ResolveLink(const std::string& base, const std::string& link);
// A link longer than `maxLength` with its middle left out: its start and
// its end joined by "...".
std::string ShortenedLink(const std::string& url, std::size_t maxLength = kMaxShownLinkLength);
