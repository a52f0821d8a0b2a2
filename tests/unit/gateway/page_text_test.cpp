#include "gateway/page_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace {

std::string Repeated(const std::string& piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

std::vector<std::string> Lines(std::initializer_list<std::string> lines) { return lines; }

std::size_t MailBytes(const std::vector<std::string>& lines)
{
    return std::accumulate(lines.begin(), lines.end(), std::size_t{0},
                           [](std::size_t sum, const std::string& line) { return sum + line.size() + 2; });
}

}  // namespace

TEST(GatewayPageText, LinksResolveAgainstThePage)
{
    struct Case {
        const char* base;
        const char* link;
        const char* url;
    };
    const Case cases[] = {
        {"http://h.example/a/b.html", "c.html", "http://h.example/a/c.html"},
        {"http://h.example/a/b.html?q=/x", "c.html", "http://h.example/a/c.html"},
        {"http://h.example/a/b.html", "/c.html", "http://h.example/c.html"},
        {"http://h.example", "c.html", "http://h.example/c.html"},
        {"https://h.example/a/", "//o.example/x", "https://o.example/x"},
        {"http://h.example/a/", "ftp://f.example/x", "ftp://f.example/x"},
    };
    for (const Case& c : cases) EXPECT_EQ(ResolveLink(c.base, c.link), c.url) << c.link;
}

TEST(GatewayPageText, TextIsLatin1InShortLines)
{
    EXPECT_EQ(Utf8ToLatin1("\xC3\xA9\xE2\x82\xAC"), "\xE9?");
    EXPECT_EQ(AsUtf8("caf\xE9"), "caf\xC3\xA9") << "not UTF-8: read as Latin-1";
    const auto lines = PlainPageText(std::string(70, 'x') + " tail\r\n\tindented\r\n");
    EXPECT_EQ(lines, (std::vector<std::string>{std::string(64, 'x'), std::string(6, 'x') + " tail", " indented"}));
    EXPECT_EQ(WrapLines({"aaa bbb ccc"}, 7), (std::vector<std::string>{"aaa bbb", "ccc"}));
}

TEST(GatewayPageText, BrokenMarkupEndsCleanly)
{
    for (const char* html : {"<p>open", "<!-- never closed", "<script>x", "a &amp", "<a href='x'>y", "<"})
        EXPECT_NO_THROW(HtmlPageText(html, "http://h.example/")) << html;
    EXPECT_EQ(HtmlPageText("a &bogus; &#0; &#x110000; b", ""), Lines({"a &bogus; &#0; ? b"}));
}

// The shapes that once took minutes give the text they hold; the time they
// take is the benchmark's to show.
TEST(GatewayPageText, HostileShapesGiveTheirText)
{
    struct Case {
        const char* shape;
        bool html;
        std::string page;
        std::vector<std::string> lines;
    };
    const std::string amps = Repeated("&", 200);
    const Case cases[] = {
        {"newlines before the text", false, Repeated("\n", 5000) + "x" + Repeated("\r\n", 5000), Lines({"x"})},
        {"blank lines kept inside", false, "a\n\n\n \nb", Lines({"a", "", "", "", "b"})},
        {"ampersands", true, amps, Lines({amps.substr(0, 64), amps.substr(0, 64), amps.substr(0, 64), amps.substr(0, 8)})},
        {"ampersands before a reference", true, "&&&amp;&#233&#xe9;", Lines({"&&&&#233\xE9"})},
        {"empty scripts", true, Repeated("<script></script>", 3000) + "<p>after</p>", Lines({"after"})},
        {"closing tag in other case", true, "<SCRIPT>var p = '<p>x';</Script >shown<style>a{}</STYLE>",
         Lines({"shown"})},
        {"script never closed", true, "before<script>" + Repeated("</scrip", 100), Lines({"before"})},
        {"blanks wider than a line", false, std::string(100, ' ') + "x" + std::string(100, '\0'),
         Lines({std::string(35, ' ') + "x" + std::string(28, ' ')})},
        {"one long word", false, Repeated("x", 150), Lines({Repeated("x", 64), Repeated("x", 64), Repeated("x", 22)})},
        {"one long line of words", false, Repeated("abc ", 40),
         Lines({Repeated("abc ", 15) + "abc", Repeated("abc ", 15) + "abc", Repeated("abc ", 8)})},
        {"comments never closed", true, "a<!-- " + Repeated("<!--", 100), Lines({"a"})},
        {"tags never closed", true, "a" + Repeated("<", 100), Lines({"a"})},
        {"paragraphs without text", true, "a" + Repeated("<p></p><br>", 1000) + "b", Lines({"a", "", "b"})},
    };
    for (const Case& c : cases) {
        const auto lines = c.html ? HtmlPageText(c.page, "http://h.example/") : PlainPageText(c.page);
        EXPECT_EQ(lines, c.lines) << c.shape;
    }
}

TEST(GatewayPageText, TextBeyondTheBudgetIsCutWithANote)
{
    std::string page;
    for (int i = 0; i < 2000; ++i) page += "line " + std::to_string(i) + "\n";
    const std::size_t budget = 4000;
    const auto lines = PlainPageText(page, {budget, kMaxPageLinks});
    EXPECT_LE(MailBytes(lines), budget);
    EXPECT_EQ(lines.front(), "line 0");
    ASSERT_GT(lines.size(), 3u);
    EXPECT_NE(lines[lines.size() - 2].find("[The text is cut here"), std::string::npos) << lines[lines.size() - 2];

    const auto whole = PlainPageText("a\nb\n", {budget, kMaxPageLinks});
    EXPECT_EQ(whole, Lines({"a", "b"})) << "no note when nothing was cut";

    // Latin-1 text goes quoted-printable: its bytes count three times.
    const auto latin1 = PlainPageText(Repeated("\xC3\xA9", 3000), {budget, kMaxPageLinks});
    std::size_t accented = 0;
    for (const auto& line : latin1) accented += std::count(line.begin(), line.end(), '\xE9');
    EXPECT_LE(accented * 3, budget);
}

TEST(GatewayPageText, LinksAreCappedAndLongOnesShortened)
{
    const std::string longPath = "/" + Repeated("p", 1900);
    std::string html = "<a href='" + longPath + "'>long</a>";
    for (int i = 0; i < 6; ++i) html += " <a href='/l" + std::to_string(i) + "'>l" + std::to_string(i) + "</a>";
    const auto lines = HtmlPageText(html, "http://h.example/", {SIZE_MAX, 3});
    const auto at = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text); };
    ASSERT_NE(at("Links:"), lines.end());
    EXPECT_NE(at("long [1] l0 [2] l1 [3] l2 l3 l4 l5"), lines.end()) << "only numbered links are marked";
    EXPECT_NE(at("... and 4 more links"), lines.end());
    EXPECT_EQ(at("[4] http://h.example/l3"), lines.end());

    const std::string shown = ShortenedLink("http://h.example" + longPath);
    EXPECT_EQ(shown.size(), kMaxShownLinkLength);
    EXPECT_EQ(shown.substr(0, 20), "http://h.example/ppp");
    EXPECT_NE(shown.find("p...p"), std::string::npos);
    EXPECT_EQ(ShortenedLink("http://h.example/short"), "http://h.example/short");
    std::size_t listed = 0;
    for (auto it = at("Links:"); it != lines.end(); ++it) listed += it->size();
    EXPECT_LT(listed, 400u) << "the long link is shown shortened";
}
