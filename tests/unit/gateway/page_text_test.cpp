#include "gateway/page_text.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(HtmlPageText("a &bogus; &#0; &#x110000; b", ""), (std::vector<std::string>{"a &bogus; &#0; ? b"}));
}
