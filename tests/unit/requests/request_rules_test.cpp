// What counts as a URL, completion, normalising, duplicates, history
// entries and the hot list.
#include "requests/compose.h"
#include "requests/request_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(RequestRules, LooksLikeUrl)
{
    // http, ftp, news and gopher count in any letter case. https, a bare host name, mailto and the
    // empty string do not.
    const struct {
        const char* text;
        bool url;
    } cases[] = {
        {"http://www.example.com/", true}, {"HTTP://Example.com/", true}, {"ftp://ftp.example.org/x", true},
        {"news:comp.lang.c", true},        {"Gopher://g.example/", true}, {"https://example.com/", false},
        {"www.example.com", false},        {"", false},                   {"mailto:a@b", false},
        // Control bytes anywhere: a multi-line clipboard text is no URL.
        {"http://a/\r\nb", false}, {"http://a/\nQUIT", false}, {"http://a/\tb", false}, {"http://a/\x7f", false},
    };
    for (const auto& c : cases) EXPECT_EQ(LooksLikeUrl(c.text), c.url) << c.text;
}

TEST(RequestRules, TypedTextGetsSchemeAndSlash)
{
    const struct {
        const char* typed;
        const char* url;
    } cases[] = {
        {"www.example.com", "http://www.example.com/"},
        {"WWW.example.com", "http://WWW.example.com/"},
        {"ftp.example.org", "ftp://ftp.example.org/"},
        {"http://example.com", "http://example.com/"},
        {"http://example.com/a", "http://example.com/a"},
        {"mailserver:robot@example.net send x", "mailserver:robot@example.net send x"},
        {"example.com", "example.com/"},
    };
    for (const auto& c : cases) EXPECT_EQ(CompleteUrl(WithScheme(c.typed)), c.url) << c.typed;
}

TEST(RequestRules, NormaliseKeepsTheInnerUrlAndIsStable)
{
    const struct {
        const char* url;
        const char* normal;
    } cases[] = {
        {"http://example.com/page.html#part", "http://example.com/page.html"},
        {"http://go.example/?to=http://example.com/x#y", "http://example.com/x"},
        {"http://go.example/?to=ftp://ftp.example.org/f.zip", "ftp://ftp.example.org/f.zip"},
        {"HTTP://go.example/?to=HTTP://example.com/", "HTTP://example.com/"},
        // Redirectors in redirectors: applied until nothing changes.
        {"http://a.example/?u=http://b.example/?v=http://c.example/#x", "http://c.example/"},
        {"http://a.example/#one#two", "http://a.example/"},
        {"ftp://ftp.example.org/a#b", "ftp://ftp.example.org/a#b"},
        {"http://x/?mailserver:robot@y send http://z/", "http://x/?mailserver:robot@y send http://z/"},
        {"news:comp.lang.c#x", "news:comp.lang.c#x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NormaliseUrl(c.url), c.normal) << c.url;
        // A second pass must change nothing, so a stored normal URL can be normalised again
        // without changing.
        EXPECT_EQ(NormaliseUrl(NormaliseUrl(c.url)), NormaliseUrl(c.url)) << c.url;
    }
}

TEST(RequestRules, ZipAndExeByExtensionOnly)
{
    // Only the end of the URL decides, without letter case. A query after ".zip" or a folder named
    // zip does not count.
    EXPECT_TRUE(IsZipOrExe("http://h/f.ZIP"));
    EXPECT_TRUE(IsZipOrExe("ftp://h/setup.exe"));
    EXPECT_FALSE(IsZipOrExe("http://h/file.zip?x=1"));
    EXPECT_FALSE(IsZipOrExe("http://h/zip/"));
}

TEST(RequestRules, DuplicatesIgnoreCaseAndReadTheHistorysUrl)
{
    const StringList queue{"http://h/a", "http://H/B"};
    EXPECT_TRUE(InQueue("HTTP://h/A", queue));
    EXPECT_EQ(QueueIndexOf("http://h/b", queue), 1);
    EXPECT_FALSE(InQueue("http://h/c", queue));

    const StringList history{"http://h/a b.html via gw@example.net on 1/2/2026 10:00:00",
                             "http://h/plain", "http://h/x via gw@example.net on d t"};
    EXPECT_TRUE(InHistory("http://h/a", history)) << "the text before the first blank";
    EXPECT_FALSE(InHistory("http://h/a b.html", history));
    EXPECT_TRUE(InHistory("HTTP://h/plain", history)) << "an entry without via";
    EXPECT_TRUE(InHistory("http://h/X", history));
    EXPECT_FALSE(InHistory("http://h/b", history));
}

TEST(RequestRules, HistoryEntriesBuildAndParse)
{
    // HistoryEntry trims the leading blanks and the trailing CR LF from the URL and joins the
    // parts as "URL via gateway on time".
    const std::string entry = HistoryEntry("  http://h/a b.html\r\n", "gw@example.net", "01/02/2026 10:00:00");
    EXPECT_EQ(entry, "http://h/a b.html via gw@example.net on 01/02/2026 10:00:00");
    // The mailserver cases show an exception to the first-blank rule. Such a URL keeps its blanks
    // and runs to the last " via ", so a " via " or " on " inside the command stays part of the
    // URL. "?via=1" has no blanks around it and is no separator.
    const struct {
        std::string entry;
        HistoryParts parts;
    } cases[] = {
        // The URL is read up to the first blank; the gateway and time follow
        // the first " via " and " on ".
        {entry, {"http://h/a", "gw@example.net", "01/02/2026 10:00:00"}},
        {"http://h/a?via=1 via gw@example.net on d t", {"http://h/a?via=1", "gw@example.net", "d t"}},
        {"mailserver:r@y send a via b via r@y on d t", {"mailserver:r@y send a via b", "r@y", "d t"}},
        {"http://h/odd", {"http://h/odd", "", ""}},
        {"http://h/ via gw", {"http://h/", "gw", ""}},
        // A line that lost its " via " keeps its date.
        {"http://h/a on 01/02/2026 10:00:00", {"http://h/a", "", "01/02/2026 10:00:00"}},
        {"mailserver:l@y\x9Fs\x9Fjoin on monday via l@y on d t", {"mailserver:l@y\x9Fs\x9Fjoin on monday", "l@y", "d t"}},
    };
    for (const auto& c : cases) {
        const HistoryParts p = ParseHistoryEntry(c.entry);
        EXPECT_EQ(p.Url, c.parts.Url) << c.entry;
        EXPECT_EQ(p.Gateway, c.parts.Gateway) << c.entry;
        EXPECT_EQ(p.When, c.parts.When) << c.entry;
    }
    // The journal reads an entry back as it was written.
    const HistoryParts written = ParseWrittenHistoryEntry(entry);
    EXPECT_EQ(written.Url, "http://h/a b.html");
    EXPECT_EQ(written.Gateway, "gw@example.net");
}

TEST(RequestRules, HotListEntriesAndSearchWithWrapAround)
{
    // HotListUrl takes the text after " -> ", or the whole entry when there is none.
    // HotListDescription takes the text before it.
    EXPECT_EQ(HotListUrl("Fetch the news -> http://host/news/"), "http://host/news/");
    EXPECT_EQ(HotListUrl("http://host/bare/"), "http://host/bare/");
    EXPECT_EQ(HotListDescription("Fetch the news -> http://host/news/"), "Fetch the news");

    // A bare URL is its own description; behind " -> " the URL is not searched.
    const StringList hot{"Weather -> http://w/news/", "http://bare/news/", "Daily NEWS -> http://n/",
                         "Sport -> http://s/", "More news -> http://m/"};
    // The search walks on from the last match; past the end it starts over.
    int from = 0;
    std::vector<int> found;
    // Trace: from 0 the first match is 1. Entry 0's "news" sits in its URL behind " -> ", and the
    // bare entry 1 is its own description. Then 2 matches ("NEWS", so case is ignored) and then 4.
    // From 5, -1 comes back, the loop resets from to 0, and 1 is found again.
    for (int i = 0; i < 5; ++i) {
        const int at = FindHotEntry(hot, "news", from);
        found.push_back(at);
        from = at < 0 ? 0 : at + 1;
    }
    EXPECT_EQ(found, (std::vector<int>{1, 2, 4, -1, 1}));
    // An empty or blank search text finds nothing, from anywhere.
    for (const char* text : {"", "  "}) {
        EXPECT_EQ(FindHotEntry(hot, text, 0), -1);
        EXPECT_EQ(FindHotEntry(hot, text, 2), -1);
    }
}

TEST(RequestRules, GatewaysInUseAreTheChosenTheHistorysAndTheHotListsMailservers)
{
    const std::string sep(1, kFieldSeparator);
    const StringList history{"http://h/a via Pages@Example.net on 1/2/2026 10:00:00",
                             "http://h/b via files@example.net on 1/2/2026 10:00:00",
                             "http://h/c via not-an-address on 1/2/2026",
                             "a line that lost its gateway"};
    const StringList hot{"Weather -> http://w/", "List -> mailserver:robot@lists.example.org" + sep + "SUB" + sep + "x",
                         "mailserver: bare@example.org", "Bad -> mailserver:@nohost" + sep + "s"};
    const std::vector<std::string> expected{"pages@example.net", "ftp@example.net", "files@example.net",
                                            "robot@lists.example.org", "bare@example.org"};
    EXPECT_EQ(GatewaysInUse({"pages@example.net", "ftp@example.net", "", "pages@example.net"}, history, hot),
              expected);
}
