/*
 * Tests ComposeRequest and its helpers, which turn a URL into a request mail for one of three
 * gateways. A URL goes to the pages gateway, to the binary gateway when its extension is not
 * listed as non-binary, or to the FTP gateway as a short command script. The fixture gives
 * settings whose key and file readers look up in-memory maps and collects the trace lines. It
 * reads the composed message's recipient, subject and body back. Templates are filled by replacing
 * marker bytes with the URL, the chunk verb, the path and the host, and mailserver: URLs address a
 * list directly.
 */
#include "requests/compose.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// Gateways and files held in memory; the trace lines are collected.
class ComposeTest : public ::testing::Test {
protected:
    ComposeTest()
    {
        // Keys are looked up as "gateway/key", so the three addresses set here decide which
        // entries of keys the composer reads.
        s.PagesGateway = "pages@gw";
        s.BinaryGateway = "bin@gw";
        s.FtpGateway = "ftp@gw";
        s.ProgramDir = "C:\\Q\\";
        // A key or file missing from the maps reads as an empty string.
        s.ReadKey = [this](const std::string& server, const std::string& key) {
            const auto it = keys.find(server + "/" + key);
            return it == keys.end() ? std::string() : it->second;
        };
        s.ReadFile = [this](const std::string& name) {
            const auto it = files.find(name);
            return it == files.end() ? std::string() : it->second;
        };
        s.Log = [this](const std::string& line) { log.push_back(line); };
        keys = {
            {"pages@gw/Subject", "page"},       {"bin@gw/Subject", "file"},
            {"bin@gw/verbSplit", "split"},      {"bin@gw/NoChunk", "whole"},
            {"ftp@gw/open", "open"},            {"ftp@gw/binary", "binary"},
            {"ftp@gw/uuencode", "uuencode"},    {"ftp@gw/mime", "mime"},
            {"ftp@gw/btoa", "btoa"},            {"ftp@gw/nosplit", "nosplit"},
            {"ftp@gw/verbSplit", "chunk"},      {"ftp@gw/verbSplitsuffix", "k"},
            {"ftp@gw/cd", "cd"},                {"ftp@gw/ls", "ls"},
        };
        // These two files under ProgramDir supply the extensions htm, html, asp and txt that
        // BinaryOrNot relies on.
        files["C:\\Q\\nbinary.ext"] = "htm\r\nhtml\r\nasp\r\n";
        files["C:\\Q\\unbinary.txt"] = "txt\r\n";
        s.Derived.PagesVerbPrefix = "GET ";
        s.Derived.BinaryVerbPrefix = "GETBIN ";
    }
    // The body as one text: its lines joined by CR LF.
    std::string Body() const
    {
        const std::string text = m.Body().Text();
        return text.empty() ? "<none>" : text.substr(0, text.size() - 2);
    }
    // Only the first recipient is shown.
    std::string To() const { return m.Recipients().Count() ? m.Recipients().Items(0).Address() : "<none>"; }

    RequestSettings s;
    std::map<std::string, std::string> keys, files;
    std::vector<std::string> log;
    TmsMessage m;
};

}  // namespace

TEST_F(ComposeTest, BinaryOrNot)
{
    // The lists are read once and passed to every IsBinaryUrl call.
    const std::string lists = NonBinaryLists(s);
    struct Case { const char* url; bool binary; };
    const Case cases[] = {
        {"http://host/dir/", false},                 // a trailing "/" is never binary
        {"http://host/file.zip/", false},
        {"http://host/get.cgi?file=a.zip", true},    // zip: three letters, no cut, in no list
        {"http://host/page.asp?id=7", false},        // "asp?id=7" is too long: cut, asp is listed
        {"http://host/page.ASP", false},             // only the extension is lowered
        {"http://host/readme", false},               // no dot: the empty extension always matches
        {"http://host.com", true},                   // "com" is in no list until the URL gets its "/"
        {"http://www.host.com/", false},
        {"http://host/a.ht", false},                 // ht matches the listed htm
        {"http://host/a.tar.gz", true},
        {"http://host/a.b/c", false},                // the last dot lies in a folder name
    };
    for (const auto& c : cases) EXPECT_EQ(IsBinaryUrl(c.url, lists), c.binary) << c.url;
}

TEST_F(ComposeTest, SplitUrlTakesHostAndPath)
{
    struct Case { const char* url; const char* host; const char* path; };
    // Blanks around the URL are dropped. A URL with no slash after its host, or with no "//",
    // gives neither host nor path.
    const Case cases[] = {
        {"http://host/a/b.zip", "host", "a/b.zip"},
        {" http://host/ ", "host", ""},
        {"http://host", "", ""},
        {"news:comp.lang", "", ""},
    };
    for (const auto& c : cases) {
        const TURLParts p = SplitUrl(c.url);
        EXPECT_EQ(p.Host, c.host) << c.url;
        EXPECT_EQ(p.Path, c.path) << c.url;
    }
}

TEST_F(ComposeTest, PagesFormWithVerbOrTemplate)
{
    ASSERT_TRUE(ComposeRequest("http://host/index.htm", s, m));
    EXPECT_EQ(To(), "pages@gw");
    EXPECT_EQ(m.Subject(), "page");
    EXPECT_EQ(Body(), "GET http://host/index.htm");
    // Each composed part is traced: the recipient, a tab-indented subject and the body.
    EXPECT_EQ(log, (std::vector<std::string>{"To: pages@gw", "\tSubject: page",
                                             "Body: GET http://host/index.htm"}));

    s.Derived.PagesTemplateFile = "p.tpl";
    files["C:\\Q\\p.tpl"] = "send \xFE\r\nkeep \xFD\xFC\xFB\r\n";
    // The gopher URL goes to the pages gateway because it ends in "/".
    ASSERT_TRUE(ComposeRequest("gopher://host/", s, m));
    EXPECT_EQ(Body(), "send gopher://host/\r\nkeep \xFD\xFC\xFB\r\n") << "only 0xFE is filled";
    EXPECT_EQ(m.Recipients().Count(), 1) << "the message was cleared first";
}

// Whatever line ends a template file has, the mail carries CR LF only:
// servers that guard against smuggled mail refuse bare line feeds.
TEST_F(ComposeTest, TemplateLineBreaksGoOutAsCrLf)
{
    struct Case {
        const char* name;
        std::string file;
    };
    // The three files differ only in their line ends, and each must give the same body.
    const Case cases[] = {
        {"LF", "PAGE \xFE\nWHOLE\n.\n"},
        {"CR", "PAGE \xFE\rWHOLE\r.\r"},
        {"mixed", "PAGE \xFE\r\nWHOLE\n.\r"},
    };
    s.Derived.PagesTemplateFile = "p.tpl";
    for (const Case& c : cases) {
        files["C:\\Q\\p.tpl"] = c.file;
        ASSERT_TRUE(ComposeRequest("http://host/", s, m)) << c.name;
        EXPECT_EQ(Body(), "PAGE http://host/\r\nWHOLE\r\n.\r\n") << c.name;
        const std::string mail = m.EncodeToString();
        // The mail's text starts after the first blank line, which ends its headers.
        const std::string text = mail.substr(mail.find("\r\n\r\n") + 4);
        EXPECT_EQ(text, "PAGE http://host/\r\nWHOLE\r\n..\r\n\r\n") << c.name << ": dots stuffed, no bare CR or LF";
    }
}

TEST_F(ComposeTest, BinaryFormWithVerbHasTwoBlanks)
{
    ASSERT_TRUE(ComposeRequest("http://host/a.zip", s, m));
    EXPECT_EQ(To(), "bin@gw");
    EXPECT_EQ(m.Subject(), "file");
    // The prefix already ends in a blank and the binary form adds another before the URL, giving
    // two, while the pages form gave one.
    EXPECT_EQ(Body(), "GETBIN  http://host/a.zip");
}

TEST_F(ComposeTest, BinaryTemplateFillsEveryPlaceholderOnce)
{
    s.Derived.BinaryTemplateFile = "b.tpl";
    // The template is the four marker bytes separated by bars, so each filled value lands in its
    // own field.
    files["C:\\Q\\b.tpl"] = "\xFE|\xFD|\xFC|\xFB";
    // With chunks on, the binary gateway's verbSplit and the chunk size fill the second field,
    // giving "split 60".
    s.Chunks = true;
    s.ChunkSize = 60;
    ASSERT_TRUE(ComposeRequest("http://host/dir/a.zip", s, m));
    EXPECT_EQ(Body(), "http://host/dir/a.zip|split 60|dir/a.zip|host");
    s.Chunks = false;
    ComposeRequest("http://host/dir/a.zip", s, m);
    EXPECT_EQ(Body(), "http://host/dir/a.zip|whole|dir/a.zip|host");
    // An empty NoChunk key leaves that field empty.
    keys["bin@gw/NoChunk"] = "";
    ComposeRequest("http://host/dir/a.zip", s, m);
    EXPECT_EQ(Body(), "http://host/dir/a.zip||dir/a.zip|host");
    // A filler holding the byte it replaces is not filled again.
    keys["bin@gw/NoChunk"] = "x\xFDy";
    ComposeRequest("http://host/dir/a.zip", s, m);
    EXPECT_EQ(Body(), "http://host/dir/a.zip|x\xFDy|dir/a.zip|host");
}

TEST_F(ComposeTest, FtpScriptOfSevenLines)
{
    // The narrowed keys leave out uuencode, btoa, ls and the chunk verb. The script comes out as
    // open, binary, mime, nosplit, cd, get and quit, and there is no subject because no ftp
    // Subject key exists.
    keys = {{"ftp@gw/open", "open"}, {"ftp@gw/binary", "binary"}, {"ftp@gw/mime", "mime"},
            {"ftp@gw/nosplit", "nosplit"}, {"ftp@gw/cd", "cd"}};
    ASSERT_TRUE(ComposeRequest("ftp://host/pub/tools/x.zip", s, m));
    EXPECT_EQ(To(), "ftp@gw");
    EXPECT_EQ(m.Subject(), "");
    EXPECT_EQ(Body(), "open host\r\nbinary\r\nmime\r\nnosplit\r\ncd /pub/tools\r\nget x.zip\r\nquit\r\n");
}

TEST_F(ComposeTest, FtpScriptShapes)
{
    // The chunk line joins verbSplit, the chunk size and verbSplitsuffix into "chunk 60k".
    s.Chunks = true;
    // With prefBinaryFormat 0, every row below carries the uuencode line.
    s.prefBinaryFormat = 0;
    struct Case { const char* url; const char* body; };
    // dir70 has 70 characters, with slashes at 0, 39 and 64. The script cuts it at the slash at 64
    // into a cd of the first 64 characters and a relative cd of the five c's.
    const std::string dir70 = "/" + std::string(38, 'a') + "/" + std::string(24, 'b') + "/" + std::string(5, 'c');
    const std::string url70 = "ftp://host" + dir70 + "/f.zip";
    // Seventy characters with no slash to cut at stay on one cd line.
    const std::string noSlashLate = "/" + std::string(69, 'a');
    const std::string urlNoSlash = "ftp://host" + noSlashLate + "/f.zip";
    struct Row { std::string url; std::string body; };
    const Row rows[] = {
        {"ftp://host/x.zip", "open host\r\nbinary\r\nuuencode\r\nchunk 60k\r\nget x.zip\r\nquit\r\n"},
        {"ftp://host/pub/", "open host\r\nbinary\r\nuuencode\r\nchunk 60k\r\ncd /pub\r\nls\r\nquit\r\n"},
        {"ftp://host", "open host\r\nbinary\r\nuuencode\r\nchunk 60k\r\nls\r\nquit\r\n"},
        {url70, "open host\r\nbinary\r\nuuencode\r\nchunk 60k\r\ncd " + dir70.substr(0, 64) + "\r\ncd " +
                    dir70.substr(65) + "\r\nget f.zip\r\nquit\r\n"},
        {urlNoSlash, "open host\r\nbinary\r\nuuencode\r\nchunk 60k\r\ncd " + noSlashLate +
                         "\r\nget f.zip\r\nquit\r\n"},
    };
    for (const auto& r : rows) {
        ASSERT_TRUE(ComposeRequest(r.url, s, m));
        EXPECT_EQ(Body(), r.body) << r.url;
    }
    // The second cd gets only the five c's, with no leading slash.
    EXPECT_EQ(dir70.substr(65).size(), 5u);
}

TEST_F(ComposeTest, FtpSameIsExactAndUsesTheBinaryForm)
{
    // Only the exact lower-case value "same" switches FTP to the binary template form.
    keys["ftp@gw/ftp"] = "Same";
    ComposeRequest("ftp://host/x.zip", s, m);
    EXPECT_EQ(Body().rfind("open host", 0), 0u) << "case matters: still a script";

    keys["ftp@gw/ftp"] = "same";
    keys["ftp@gw/Subject"] = "ftpget";
    // The template's name comes from the FTP gateway's fileBinaryHttpM key, and the file is read
    // under ProgramDir.
    keys["ftp@gw/fileBinaryHttpM"] = "m.tpl";
    keys["ftp@gw/NoChunk"] = "all";
    files["C:\\Q\\m.tpl"] = "host \xFB file \xFC \xFD";
    ASSERT_TRUE(ComposeRequest("ftp://host/pub/readme.txt", s, m));
    EXPECT_EQ(To(), "ftp@gw");
    EXPECT_EQ(m.Subject(), "ftpget");
    EXPECT_EQ(Body(), "host host file pub/readme.txt all") << "binary even for a text file";
}

TEST_F(ComposeTest, MailserverForms)
{
    ASSERT_TRUE(ComposeRequest("mailserver:list@example.org", s, m));
    EXPECT_EQ(To(), "list@example.org");
    EXPECT_EQ(m.Subject(), "");
    EXPECT_EQ(Body(), "");

    // Byte 0x9F separates the fields. After the address comes the subject, and each further field
    // becomes a body line, joined by CR LF.
    ComposeRequest("mailserver:list@example.org\x9Fsubscribe", s, m);
    EXPECT_EQ(m.Subject(), "subscribe");
    EXPECT_EQ(Body(), "");

    // Text before "mailserver:" is skipped.
    ComposeRequest("Join: mailserver:list@example.org\x9Fjoin\x9Fsubscribe me\x9Fnow", s, m);
    EXPECT_EQ(To(), "list@example.org");
    EXPECT_EQ(m.Subject(), "join");
    EXPECT_EQ(Body(), "subscribe me\r\nnow");

    // An unsupported scheme makes ComposeRequest return false.
    EXPECT_FALSE(ComposeRequest("telnet://host/", s, m));
    EXPECT_TRUE(ComposeRequest("HTTP://HOST/Index.Html", s, m)) << "schemes in any case";
}
