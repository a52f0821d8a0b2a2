// The lines of a page's text as a reply mail carries them: Latin-1, control
// characters as blanks, at most kPageTextWidth characters, no blank lines at
// the start or the end, and no more bytes in the mail than a budget allows.
// Each line is handled once as it comes, so the whole text of a page costs
// time in proportion to its size and memory in proportion to the budget.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kPageTextWidth = 64;

class PageLines {
public:
    explicit PageLines(std::size_t maxBytes, std::size_t width = kPageTextWidth);

    // One line of UTF-8 text, wrapped when it is wider than the width. A
    // line that would pass the budget is left out, and so is all that follows.
    void Add(std::string_view utf8);
    // Keeps `bytes` of the budget for lines that follow the text.
    void Reserve(std::size_t bytes) { reserved_ += bytes; }
    // Whether `bytes` more fit the budget.
    bool Fits(std::size_t bytes) const { return bytes_ + reserved_ + bytes <= maxBytes_; }
    // Whether a line was left out for the budget.
    bool Full() const { return full_; }
    // The bytes the lines so far take in the mail.
    std::size_t Bytes() const { return bytes_; }
    std::vector<std::string> Take() { return std::move(lines_); }

private:
    bool Put(std::string_view line);

    std::vector<std::string> lines_;
    std::size_t maxBytes_;
    std::size_t width_;
    std::size_t bytes_ = 0;
    std::size_t reserved_ = 0;
    std::size_t pendingBlanks_ = 0;  // blank lines kept back until text follows them
    bool full_ = false;
};

// Latin-1 from UTF-8 text, appended to `out`; a character beyond Latin-1
// becomes "?", and so does a byte that is no part of a UTF-8 character.
void AppendLatin1(std::string& out, std::string_view utf8);
// The Latin-1 line split at the last blank within `width` characters (or at
// `width` when a word is longer); `put` gets each piece and returns false
// to stop.
template <class Put>
void ForEachWrapped(std::string_view line, std::size_t width, Put&& put)
{
    if (width == 0) width = 1;
    while (line.size() > width) {
        std::size_t cut = line.substr(0, width + 1).rfind(' ');
        if (cut == std::string_view::npos || cut == 0) cut = width;
        if (!put(line.substr(0, cut))) return;
        line.remove_prefix(cut < line.size() && line[cut] == ' ' ? cut + 1 : cut);
    }
    put(line);
}
// The bytes a Latin-1 line takes in a mail with its CR LF: quoted-printable
// turns every byte beyond ASCII and every "=" into three.
std::size_t MailLineBytes(std::string_view line);
