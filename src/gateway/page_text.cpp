#include "gateway/page_text.h"

#include "base/string_list.h"
#include "base/text_util.h"
#include "mail/mail_text.h"

#include <cstdint>

using mstext::Lower;
using mstext::StartsWithNoCase;

namespace {

// The length of the UTF-8 sequence at `i`, or 0 when it is not one.
std::size_t Utf8Length(const std::string& s, std::size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return 0;
    return n;
}

bool IsUtf8(const std::string& s)
{
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = Utf8Length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

void AppendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = '?';
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The character a reference such as "amp", "#233" or "#xE9" stands for; 0 when unknown.
std::uint32_t EntityValue(const std::string& name)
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
    static const std::pair<const char*, std::uint32_t> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", ' '},
        {"copy", 0xA9}, {"reg", 0xAE}, {"eacute", 0xE9}, {"egrave", 0xE8}, {"agrave", 0xE0},
        {"uuml", 0xFC}, {"ouml", 0xF6}, {"auml", 0xE4}, {"szlig", 0xDF}, {"mdash", 0x2014},
        {"ndash", 0x2013}, {"hellip", 0x2026}, {"laquo", 0xAB}, {"raquo", 0xBB}, {"euro", 0x20AC},
    };
    for (const auto& [n, v] : kNamed)
        if (name == n) return v;
    return 0;
}

// The value of attribute `name` in a tag's text, unquoted.
std::string Attribute(const std::string& tag, const std::string& name)
{
    const std::string lower = Lower(tag);
    for (std::size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
        if (at == 0 || (lower[at - 1] != ' ' && lower[at - 1] != '\t' && lower[at - 1] != '\n')) continue;
        std::size_t i = at + name.size();
        while (i < tag.size() && tag[i] == ' ') ++i;
        if (i >= tag.size() || tag[i] != '=') continue;
        ++i;
        while (i < tag.size() && tag[i] == ' ') ++i;
        if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
            const auto close = tag.find(tag[i], i + 1);
            return tag.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
        }
        const auto end = tag.find_first_of(" \t\r\n>", i);
        return tag.substr(i, end == std::string::npos ? std::string::npos : end - i);
    }
    return {};
}

bool IsBlockTag(const std::string& name)
{
    static const char* kBlocks[] = {"p", "div", "br", "li", "tr", "table", "ul", "ol", "h1", "h2", "h3",
                                    "h4", "h5", "h6", "pre", "blockquote", "hr", "title", "dt", "dd",
                                    "section", "article", "header", "footer", "form", "td", "th"};
    for (const char* block : kBlocks)
        if (name == block) return true;
    return false;
}

// Turns the markup into lines of text, one tag or character at a time.
class HtmlReader {
public:
    HtmlReader(const std::string& html, const std::string& base) : html_(html), base_(base) {}

    std::vector<std::string> Read()
    {
        for (std::size_t i = 0; i < html_.size();) {
            if (html_[i] == '<') i = Tag(i);
            else if (html_[i] == '&') i = Entity(i);
            else Char(html_[i++]);
        }
        Break();
        if (!links_.empty()) {
            lines_.push_back("");
            lines_.push_back("Links:");
            for (std::size_t n = 0; n < links_.size(); ++n)
                lines_.push_back("[" + std::to_string(n + 1) + "] " + links_[n]);
        }
        return lines_;
    }

private:
    std::size_t Tag(std::size_t i)
    {
        if (html_.compare(i, 4, "<!--") == 0) {
            const auto end = html_.find("-->", i + 4);
            return end == std::string::npos ? html_.size() : end + 3;
        }
        const auto end = html_.find('>', i);
        if (end == std::string::npos) return html_.size();
        const std::string tag = html_.substr(i + 1, end - i - 1);
        const bool closing = !tag.empty() && tag[0] == '/';
        std::string name = Lower(tag.substr(closing ? 1 : 0));
        name = name.substr(0, name.find_first_of(" \t\r\n/"));
        if (!closing && (name == "script" || name == "style")) return SkipElement(end + 1, name);
        if (IsBlockTag(name)) {
            Break();
            if (name == "li" && !closing) line_ = "* ";
        }
        if (name == "pre") pre_ = !closing;
        if (name == "a" && !closing) link_ = Attribute(tag, "href");
        if (name == "a" && closing && !link_.empty()) {
            if (!StartsWithNoCase(link_, "javascript:") && link_[0] != '#') {
                links_.push_back(ResolveLink(base_, link_));
                Word("[" + std::to_string(links_.size()) + "]");
            }
            link_.clear();
        }
        return end + 1;
    }

    std::size_t SkipElement(std::size_t from, const std::string& name)
    {
        const std::string lower = Lower(html_.substr(from));
        const auto close = lower.find("</" + name);
        if (close == std::string::npos) return html_.size();
        const auto end = html_.find('>', from + close);
        return end == std::string::npos ? html_.size() : end + 1;
    }

    std::size_t Entity(std::size_t i)
    {
        const auto semi = html_.find(';', i);
        if (semi != std::string::npos && semi - i <= 10) {
            const std::uint32_t value = EntityValue(html_.substr(i + 1, semi - i - 1));
            if (value != 0) {
                std::string utf8;
                AppendUtf8(utf8, value);
                for (const char c : utf8) Char(c);
                return semi + 1;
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
        std::string text = pre_ ? line_ : Trim(line_);
        line_.clear();
        if (text.empty() && !keepEmpty) {
            if (!lines_.empty() && !lines_.back().empty()) lines_.push_back("");
            return;
        }
        lines_.push_back(text);
    }

    const std::string& html_;
    const std::string& base_;
    std::vector<std::string> lines_;
    std::string line_;
    std::string link_;
    std::vector<std::string> links_;
    bool pre_ = false;
};

std::vector<std::string> ToLatin1Lines(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (const auto& line : lines) {
        std::string text = Utf8ToLatin1(line);
        for (char& c : text)  // control characters have no place in mail text
            if (static_cast<unsigned char>(c) < ' ' || c == '\x7F') c = ' ';
        out.push_back(text);
    }
    while (!out.empty() && Trim(out.front()).empty()) out.erase(out.begin());
    while (!out.empty() && Trim(out.back()).empty()) out.pop_back();
    return WrapLines(out);
}

}  // namespace

std::string AsUtf8(const std::string& bytes)
{
    if (IsUtf8(bytes)) return bytes;
    std::string out;
    for (const unsigned char c : bytes) AppendUtf8(out, c);
    return out;
}

std::string Utf8ToLatin1(const std::string& utf8)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t n = Utf8Length(utf8, i);
        if (n <= 1) {
            out += n == 1 ? utf8[i] : '?';
            ++i;
            continue;
        }
        std::uint32_t cp = static_cast<unsigned char>(utf8[i]) & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out += cp <= 0xFF ? static_cast<char>(cp) : '?';
        i += n;
    }
    return out;
}

std::vector<std::string> WrapLines(const std::vector<std::string>& lines, std::size_t width)
{
    std::vector<std::string> out;
    for (std::string line : lines) {
        while (line.size() > width) {
            auto cut = line.rfind(' ', width);
            if (cut == std::string::npos || cut == 0) cut = width;
            out.push_back(line.substr(0, cut));
            line = line.substr(cut < line.size() && line[cut] == ' ' ? cut + 1 : cut);
        }
        out.push_back(line);
    }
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
    std::string dir = base.substr(0, base.find_first_of("?#", hostEnd));
    return dir.substr(0, dir.rfind('/') + 1) + link;
}

std::vector<std::string> HtmlPageText(const std::string& html, const std::string& baseUrl)
{
    return ToLatin1Lines(HtmlReader(AsUtf8(html), baseUrl).Read());
}

std::vector<std::string> PlainPageText(const std::string& text)
{
    std::vector<std::string> lines;
    for (auto& line : SplitLines(AsUtf8(text))) {
        for (char& c : line)
            if (c == '\t' || c == '\f' || c == '\v') c = ' ';
        lines.push_back(line);
    }
    return ToLatin1Lines(lines);
}
