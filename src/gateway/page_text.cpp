#include "gateway/page_text.h"

#include "mail/mail_text.h"

#include <cctype>
#include <cstdint>
#include <string_view>

using mstext::StartsWithNoCase;

namespace {

// Room kept in the budget for what ends the text: the note of a cut, the
// heading of the links and the count of those left out.
constexpr std::size_t kTailRoom = 400;
constexpr std::size_t kMaxEntityLength = 10;  // "&" to ";" at most

// The character a reference such as "amp", "#233" or "#xE9" stands for; 0 when unknown.
std::uint32_t EntityValue(std::string_view name)
{
    if (name.size() > 1 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        std::uint32_t value = 0;
        for (std::size_t i = hex ? 2 : 1; i < name.size(); ++i) {
            const char c = name[i];
            int digit = c >= '0' && c <= '9' ? c - '0' : -1;
            if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0 || value > 0x10FFFF) return 0;
            value = value * (hex ? 16 : 10) + digit;
        }
        return value;
    }
    static const std::pair<std::string_view, std::uint32_t> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", ' '},
        {"copy", 0xA9}, {"reg", 0xAE}, {"eacute", 0xE9}, {"egrave", 0xE8}, {"agrave", 0xE0},
        {"uuml", 0xFC}, {"ouml", 0xF6}, {"auml", 0xE4}, {"szlig", 0xDF}, {"mdash", 0x2014},
        {"ndash", 0x2013}, {"hellip", 0x2026}, {"laquo", 0xAB}, {"raquo", 0xBB}, {"euro", 0x20AC},
    };
    for (const auto& [n, v] : kNamed)
        if (name == n) return v;
    return 0;
}

bool EqualNoCase(std::string_view a, std::string_view lowerB)
{
    if (a.size() != lowerB.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != lowerB[i]) return false;
    return true;
}

// The value of attribute `name` (lower case) in a tag's text, unquoted.
std::string Attribute(std::string_view tag, std::string_view name)
{
    for (std::size_t at = 1; at + name.size() <= tag.size(); ++at) {
        if ((tag[at - 1] != ' ' && tag[at - 1] != '\t' && tag[at - 1] != '\n') ||
            !EqualNoCase(tag.substr(at, name.size()), name))
            continue;
        std::size_t i = at + name.size();
        while (i < tag.size() && tag[i] == ' ') ++i;
        if (i >= tag.size() || tag[i] != '=') continue;
        ++i;
        while (i < tag.size() && tag[i] == ' ') ++i;
        if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
            const auto close = tag.find(tag[i], i + 1);
            return std::string(tag.substr(i + 1, close == std::string_view::npos ? close : close - i - 1));
        }
        return std::string(tag.substr(i, tag.find_first_of(" \t\r\n>", i) - i));
    }
    return {};
}

// The element's name in lower case, from the text of its tag.
std::string TagName(std::string_view tag)
{
    std::string name(tag.substr(0, tag.find_first_of(" \t\r\n/")));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

bool IsBlockTag(std::string_view name)
{
    static constexpr std::string_view kBlocks[] = {
        "p", "div", "br", "li", "tr", "table", "ul", "ol", "h1", "h2", "h3", "h4", "h5", "h6",
        "pre", "blockquote", "hr", "title", "dt", "dd", "section", "article", "header", "footer", "form", "td", "th"};
    for (const std::string_view block : kBlocks)
        if (name == block) return true;
    return false;
}

// The text without the blanks and control characters at its ends.
std::string_view Trimmed(std::string_view text)
{
    const auto isSpace = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// "[n]". Built by appending: an insert at the front of a temporary makes
// GCC warn of overlapping copies that cannot happen.
std::string Numbered(std::size_t n)
{
    std::string text = "[";
    text += std::to_string(n);
    text += ']';
    return text;
}

// The text of a page, the links it names and what ends it, within the limits.
class PageTextBuilder {
public:
    explicit PageTextBuilder(const PageTextLimits& limits)
        : limits_(limits), text_(limits.MaxBytes > kTailRoom ? limits.MaxBytes - kTailRoom : 0)
    {
    }

    PageLines& Text() { return text_; }

    // The number the link is shown under, or 0 when there are too many.
    std::size_t AddLink(const std::string& base, const std::string& link)
    {
        if (numbered_ >= limits_.MaxLinks) {
            ++linksLeftOut_;
            return 0;
        }
        PageLines listed(SIZE_MAX);
        listed.Add(Numbered(numbered_ + 1) + " " + ShortenedLink(ResolveLink(base, link)));
        // The listed links take their room from the text's budget as they come.
        if (!text_.Fits(listed.Bytes())) {
            ++linksLeftOut_;
            return 0;
        }
        text_.Reserve(listed.Bytes());
        for (std::string& line : listed.Take()) linkLines_.push_back(std::move(line));
        return ++numbered_;
    }

    std::vector<std::string> Finish()
    {
        const bool cut = text_.Full();
        std::vector<std::string> lines = text_.Take();
        if (cut) AddParagraph(lines, "[The text is cut here: the page's text is longer than a reply of this gateway holds.]");
        if (numbered_ > 0 || linksLeftOut_ > 0) {
            AddParagraph(lines, "Links:");
            for (std::string& line : linkLines_) lines.push_back(std::move(line));
            if (linksLeftOut_ > 0) lines.push_back("... and " + std::to_string(linksLeftOut_) + " more links");
        }
        return lines;
    }

private:
    // The text wrapped, after an empty line when lines come before it.
    static void AddParagraph(std::vector<std::string>& lines, const std::string& note)
    {
        if (!lines.empty()) lines.push_back("");
        ForEachWrapped(note, kPageTextWidth, [&](std::string_view piece) {
            lines.emplace_back(piece);
            return true;
        });
    }

    PageTextLimits limits_;
    PageLines text_;
    std::vector<std::string> linkLines_;
    std::size_t numbered_ = 0;
    std::size_t linksLeftOut_ = 0;
};

// Turns the markup into lines of text, one tag or character at a time.
class HtmlReader {
public:
    HtmlReader(std::string_view html, const std::string& base, PageTextBuilder& page)
        : html_(html), base_(base), page_(page)
    {
    }

    void Read()
    {
        for (std::size_t i = 0; i < html_.size() && !page_.Text().Full();) {
            if (html_[i] == '<') i = Tag(i);
            else if (html_[i] == '&') i = Entity(i);
            else Char(html_[i++]);
        }
        Break();
    }

private:
    std::size_t Tag(std::size_t i)
    {
        if (html_.compare(i, 4, "<!--") == 0) {
            const auto end = html_.find("-->", i + 4);
            return end == std::string_view::npos ? html_.size() : end + 3;
        }
        const auto end = html_.find('>', i);
        if (end == std::string_view::npos) return html_.size();
        const std::string_view tag = html_.substr(i + 1, end - i - 1);
        const bool closing = !tag.empty() && tag[0] == '/';
        const std::string name = TagName(tag.substr(closing ? 1 : 0));
        const std::string_view n = name;  // compared by length first
        if (!closing && (n == "script" || n == "style")) return SkipElement(end + 1, name);
        if (IsBlockTag(n)) {
            Break();
            if (n == "li" && !closing) line_ = "* ";
        }
        if (n == "pre") pre_ = !closing;
        if (n == "a") Anchor(tag, closing);
        return end + 1;
    }

    // An opening tag names the link; the closing one numbers it after its text.
    void Anchor(std::string_view tag, bool closing)
    {
        if (!closing) {
            link_ = Attribute(tag, "href");
            return;
        }
        if (link_.empty()) return;
        if (!StartsWithNoCase(link_, "javascript:") && link_[0] != '#') {
            const std::size_t number = page_.AddLink(base_, link_);
            if (number > 0) Word(Numbered(number));
        }
        link_.clear();
    }

    // Past the element's closing tag, found without regard to case.
    std::size_t SkipElement(std::size_t from, const std::string& name)
    {
        for (auto at = html_.find("</", from); at != std::string_view::npos; at = html_.find("</", at + 2)) {
            if (!EqualNoCase(html_.substr(at + 2, name.size()), name)) continue;
            const auto end = html_.find('>', at + 2 + name.size());
            return end == std::string_view::npos ? html_.size() : end + 1;
        }
        return html_.size();
    }

    // A reference ends at its ";" within a few characters of its "&": the
    // search stops at the first character that cannot be part of a name.
    std::size_t Entity(std::size_t i)
    {
        std::size_t j = i + 1;
        while (j < html_.size() && j - i <= kMaxEntityLength &&
               (std::isalnum(static_cast<unsigned char>(html_[j])) || (j == i + 1 && html_[j] == '#')))
            ++j;
        if (j < html_.size() && html_[j] == ';') {
            const std::uint32_t value = EntityValue(html_.substr(i + 1, j - i - 1));
            if (value != 0) {
                std::string utf8;
                AppendUtf8(utf8, value);
                for (const char c : utf8) Char(c);
                return j + 1;
            }
        }
        Char('&');
        return i + 1;
    }

    void Char(char c)
    {
        if (pre_ && c == '\n') return Break(true);
        if (c == '\r') return;
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\f';
        if (blank && !pre_) {
            if (!line_.empty() && line_.back() != ' ') line_ += ' ';
            return;
        }
        line_ += blank ? ' ' : c;
    }

    void Word(const std::string& word)
    {
        if (!line_.empty() && line_.back() != ' ') line_ += ' ';
        line_ += word;
    }

    // Ends the line; an empty line stands between paragraphs, never two.
    void Break(bool keepEmpty = false)
    {
        const std::string_view text = pre_ ? std::string_view(line_) : Trimmed(line_);
        if (!text.empty() || keepEmpty || !lastEmpty_) {
            page_.Text().Add(text);
            lastEmpty_ = text.empty();
        }
        line_.clear();
    }

    std::string_view html_;
    const std::string& base_;
    PageTextBuilder& page_;
    std::string line_;
    std::string link_;
    bool pre_ = false;
    bool lastEmpty_ = true;
};

// Calls `line` with each line of the text (ended by CR LF, LF or CR) until it returns false.
template <class Line>
void ForEachLine(std::string_view text, Line&& line)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') continue;
        if (!line(text.substr(start, i - start))) return;
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) line(text.substr(start));
}

// The bytes as UTF-8: themselves when they are, else `converted` made from them as Latin-1.
std::string_view Utf8View(const std::string& bytes, std::string& converted)
{
    if (IsUtf8(bytes)) return bytes;
    converted = AsUtf8(bytes);
    return converted;
}

}  // namespace

std::vector<std::string> WrapLines(const std::vector<std::string>& lines, std::size_t width)
{
    std::vector<std::string> out;
    for (const std::string& line : lines)
        ForEachWrapped(line, width, [&](std::string_view piece) {
            out.emplace_back(piece);
            return true;
        });
    return out;
}

std::string ResolveLink(const std::string& base, const std::string& link)
{
    if (link.find("://") != std::string::npos || StartsWithNoCase(link, "mailto:")) return link;
    const auto schemeEnd = base.find("://");
    if (schemeEnd == std::string::npos) return link;
    const auto hostEnd = base.find('/', schemeEnd + 3);
    const std::string origin = base.substr(0, hostEnd);
    if (link.rfind("//", 0) == 0) return base.substr(0, schemeEnd + 1) + link;
    if (!link.empty() && link[0] == '/') return origin + link;
    if (hostEnd == std::string::npos) return origin + "/" + link;
    const std::string dir = base.substr(0, base.find_first_of("?#", hostEnd));
    return dir.substr(0, dir.rfind('/') + 1) + link;
}

std::string ShortenedLink(const std::string& url, std::size_t maxLength)
{
    constexpr std::string_view kGap = "...";
    if (url.size() <= maxLength || maxLength <= kGap.size()) return url;
    const std::size_t kept = maxLength - kGap.size();
    const std::size_t head = kept - kept / 2;
    return url.substr(0, head) + std::string(kGap) + url.substr(url.size() - kept / 2);
}

std::vector<std::string> HtmlPageText(const std::string& html, const std::string& baseUrl,
                                      const PageTextLimits& limits)
{
    std::string converted;
    PageTextBuilder page(limits);
    HtmlReader(Utf8View(html, converted), baseUrl, page).Read();
    return page.Finish();
}

std::vector<std::string> PlainPageText(const std::string& text, const PageTextLimits& limits)
{
    std::string converted;
    PageTextBuilder page(limits);
    ForEachLine(Utf8View(text, converted), [&](std::string_view line) {
        page.Text().Add(line);
        return !page.Text().Full();
    });
    return page.Finish();
}
