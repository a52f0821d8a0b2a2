#include "gateway/gateway_config.h"
#include "gateway/international_url.h"
#include "gateway/request_mail.h"
#include "gateway/request_parser.h"
#include "testutil.h"
#include "unit/gateway/gateway_test_util.h"

#include <gtest/gtest.h>

using namespace gatewaytest;

namespace {

const GatewayVerbs kVerbs;

ParsedRequest Parse(const std::vector<std::string>& lines) { return ParseRequest(lines, kVerbs); }

}  // namespace

// Every form the program composes for the gateway's section, read back.
TEST(GatewayRequests, ComposedByTheProgram)
{
    const std::string longUrl = "http://www.example.org/" + std::string(300, 'a') + ".zip";
    struct Case {
        const char* what;
        int format;
        bool chunks;
        int chunkSize;
        std::string url;
        RequestKind kind;
        std::string fetched;
        ReplyFormat replyFormat;
        int chunkKb;
        bool pageTemplate = false;
        bool binaryVerb = false;
    };
    const Case cases[] = {
        {"page, verb form", 0, true, 60, "http://www.example.org/index.html", RequestKind::Page,
         "http://www.example.org/index.html", ReplyFormat::Default, -1},
        {"page, template form", 1, false, 60, "http://www.example.org/news/", RequestKind::Page,
         "http://www.example.org/news/", ReplyFormat::Default, -1, true},
        {"file, UUencoded, split", 0, true, 60, "http://www.example.org/tool.zip", RequestKind::File,
         "http://www.example.org/tool.zip", ReplyFormat::Uuencode, 60},
        {"file, MIME, whole", 1, false, 60, "http://www.example.org/tool.zip", RequestKind::File,
         "http://www.example.org/tool.zip", ReplyFormat::Mime, 0},
        {"file, verb form", 1, true, 30, "http://www.example.org/tool.zip", RequestKind::File,
         "http://www.example.org/tool.zip", ReplyFormat::Default, -1, false, true},
        {"file, a URL long enough to be sent quoted-printable", 0, true, 20, longUrl, RequestKind::File, longUrl,
         ReplyFormat::Uuencode, 20},
        {"FTP file", 0, true, 45, "ftp://ftp.example.com/pub/tools/x.zip", RequestKind::FtpFile,
         "ftp://ftp.example.com/pub/tools/x.zip", ReplyFormat::Uuencode, 45},
        {"FTP file at the root, MIME, whole", 1, false, 60, "ftp://ftp.example.com/x.zip", RequestKind::FtpFile,
         "ftp://ftp.example.com/x.zip", ReplyFormat::Mime, 0},
        {"FTP listing", 1, false, 60, "ftp://ftp.example.com/pub/", RequestKind::FtpList,
         "ftp://ftp.example.com/pub/", ReplyFormat::Mime, 0},
        {"FTP with a long directory: two CD lines", 0, false, 60,
         "ftp://ftp.example.com/" + std::string(40, 'd') + "/" + std::string(30, 'e') + "/f.zip",
         RequestKind::FtpFile,
         "ftp://ftp.example.com/" + std::string(40, 'd') + "/" + std::string(30, 'e') + "/f.zip",
         ReplyFormat::Uuencode, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RequestSettings s = SampleSettings(c.format, c.chunks, c.chunkSize);
        if (c.binaryVerb) s.Derived.BinaryTemplateFile.clear();
        testutil::TempDir pageTemplate;
        if (c.pageTemplate) {
            // The form a gateway with a page template gets: the URL inside other lines.
            s.Derived.PagesTemplateFile = "page.tpl";
            s.ProgramDir = pageTemplate.Path();
            s.ReadFile = [&](const std::string& name) {
                return name == pageTemplate.Path() + "page.tpl" ? std::string("\r\nPAGE \xFE\r\nQUIT\r\n-- \r\nthanks\r\n")
                                                                : ReadWholeFile(kDataDir + name.substr(s.ProgramDir.size()));
            };
        }
        // What reaches the gateway is the mail as sent, read back.
        const auto mail = Decoded(ComposedMail(c.url, s));
        const ParsedRequest p = Parse(mail->Body().ToVector());
        ASSERT_EQ(p.Verdict, RequestVerdict::Request) << p.Error << "\n" << mail->Body().Text();
        EXPECT_EQ(p.Request.Kind, c.kind);
        EXPECT_EQ(p.Request.Url, c.fetched);
        EXPECT_EQ(p.Request.Format, c.replyFormat);
        EXPECT_EQ(p.Request.ChunkKb, c.chunkKb);
    }
}

TEST(GatewayRequests, BtoaIsRefusedWithAReason)
{
    const auto p = Parse(ComposedBody("ftp://ftp.example.com/pub/x.zip", SampleSettings(2, true, 60)));
    EXPECT_EQ(p.Verdict, RequestVerdict::Bad);
    EXPECT_NE(p.Error.find("Btoa"), std::string::npos) << p.Error;
}

TEST(GatewayRequests, OtherForms)
{
    struct Case {
        std::vector<std::string> lines;
        RequestKind kind;
        std::string url;
        int chunkKb;
    };
    const Case cases[] = {
        {{"send http://www.example.org/a"}, RequestKind::Send, "http://www.example.org/a", -1},
        {{"  Send   HTTPS://www.example.org/a  "}, RequestKind::Send, "HTTPS://www.example.org/a", -1},
        {{"FILE http://h.example/x", "SPLIT 0"}, RequestKind::File, "http://h.example/x", 0},
        {{"FILE http://h.example/x", "split 99999999999999999999k"}, RequestKind::File, "http://h.example/x",
         kMaxChunkKb},
        {{"open h.example:2121", "cd pub", "cd ../etc", "get passwd"}, RequestKind::FtpFile,
         "ftp://h.example:2121/pub/../etc/passwd", -1},
        {{"OPEN [2001:db8::1]", "LS"}, RequestKind::FtpList, "ftp://[2001:db8::1]/", -1},
        {{"PAGE http://h.example/", "QUIT", "FETCH everything"}, RequestKind::Page, "http://h.example/", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines[0]);
        const auto p = Parse(c.lines);
        ASSERT_EQ(p.Verdict, RequestVerdict::Request) << p.Error;
        EXPECT_EQ(p.Request.Kind, c.kind);
        EXPECT_EQ(p.Request.Url, c.url);
        EXPECT_EQ(p.Request.ChunkKb, c.chunkKb);
    }
}

// What a sender controls: every line. Each of these gets a reply that says why.
TEST(GatewayRequests, BadRequestsSayWhy)
{
    struct Case {
        std::vector<std::string> lines;
        const char* reason;
    };
    const Case cases[] = {
        {{"http://h.example/ please"}, "unknown command"},
        {{"PAGE http://h.example/", "FETCH http://h.example/"}, "unknown command"},
        {{"PAGE http://h.example/", "PLEASE"}, "unknown command"},
        {{"PAGE file:///etc/passwd"}, "only http://"},
        {{"PAGE gopher://h.example/"}, "only http://"},
        {{"FILE dict://h.example:11211/stats"}, "only http://"},
        {{"PAGE http://user:secret@h.example/"}, "password"},
        {{"PAGE http://h.example@evil.example/"}, "password"},
        {{"PAGE http://h.example/a b"}, "blanks"},
        {{"PAGE http://h.example/\x01x"}, "control"},
        {{"PAGE http://h.ex ample/"}, "blanks"},
        {{"PAGE http://h.example:99999/"}, "port"},
        {{"PAGE http:///path"}, "no host"},
        {{"PAGE http://h_x.example/"}, "bad host"},
        {{"PAGE"}, "no URL"},
        {{"PAGE http://h.example/" + std::string(3000, 'a')}, "too long"},
        {{"PAGE http://a.example/", "PAGE http://b.example/"}, "one request"},
        {{"OPEN h.example", "GET a", "GET b"}, "one GET"},
        {{"OPEN h.example"}, "no GET or LS"},
        {{"OPEN user@h.example", "LS"}, "password"},
        {{"GET x.zip"}, "after OPEN"},
        {{"OPEN h.example", "CD /pub dir", "LS"}, "bad directory"},
        {{"OPEN h.example", "GET a?b", "LS"}, "bad file name"},
        {{"FILE http://h.example/x", "SPLIT"}, "SPLIT needs"},
        {{"FILE http://h.example/x", "SPLIT -5"}, "SPLIT needs"},
        {{"FILE http://h.example/x", "SPLIT 6O"}, "SPLIT needs"},
        {{"UUENCODE", "SPLIT 60"}, "no request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines[0]);
        const auto p = Parse(c.lines);
        EXPECT_EQ(p.Verdict, RequestVerdict::Bad);
        EXPECT_NE(p.Error.find(c.reason), std::string::npos) << p.Error;
    }
}

TEST(GatewayRequests, MailsThatAreNoRequest)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"", "   ", "\t"},
        {"Hello, can you tell me how this works?", "PAGE http://h.example/"},
        {"-- ", "PAGE http://h.example/"},
        // A link in a chat mail, or quoted from an earlier one.
        {"FETCH http://h.example/"},
        {"Have a look at http://h.example/ when you can"},
        {"> PAGE http://h.example/"},
        {"> http://h.example/"},
        {"<html><body>PAGE http://h.example/</body></html>"},
        {"See <http://h.example/>"},
    };
    for (const auto& lines : cases) EXPECT_EQ(Parse(lines).Verdict, RequestVerdict::NotARequest);
}

// The gateway's default words are what the program composes from the
// gateway's section; the two must not drift apart.
TEST(GatewayConfiguration, DefaultsMatchTheSampleSection)
{
    const GatewayConfig config = ParseGatewayConfig("");
    const IniText& dir = SampleDirectory();
    EXPECT_EQ(dir.Read(kGateway, "Type"), "320");
    const GatewayVerbs& v = config.Verbs;
    const std::pair<const char*, std::string> keys[] = {
        {"verbPagesHttp", v.Page}, {"verbBinaryHttp", v.File}, {"verbSplit", v.Split},
        {"verbSplitsuffix", v.SplitSuffix}, {"NoChunk", v.Whole}, {"nosplit", v.Whole},
        {"uuencode", v.Uuencode}, {"mime", v.Mime}, {"btoa", v.Btoa}, {"open", v.Open},
        {"binary", v.Binary}, {"cd", v.Cd}, {"ls", v.Ls},
    };
    for (const auto& [key, word] : keys) EXPECT_EQ(dir.Read(kGateway, key), word) << key;
    EXPECT_EQ(config.Address, kGateway);
}

TEST(GatewayConfiguration, ReadFromIniText)
{
    const GatewayConfig c = ParseGatewayConfig(
        "; a gateway with its own words\r\n[gateway]\r\naddress = robot@example.net\r\n"
        "[Verbs]\r\nPage=WEB\r\nSplitSuffix=\r\n[Limits]\r\nMaxBytes=1000\r\nDefaultFormat=mime\r\n"
        "[Network]\r\nAllowLoopback=1\r\n[Smtp]\r\nHost=mail.example.net\r\nPort=2525\r\n");
    EXPECT_EQ(c.Address, "robot@example.net");
    EXPECT_EQ(c.Verbs.Page, "WEB");
    EXPECT_EQ(c.Verbs.SplitSuffix, "");
    EXPECT_EQ(c.Limits.MaxBytes, 1000u);
    EXPECT_EQ(c.Limits.DefaultFormat, ReplyFormat::Mime);
    EXPECT_TRUE(c.Network.AllowLoopback);
    EXPECT_FALSE(c.Network.AllowPrivate);
    EXPECT_EQ(c.Smtp.Host, "mail.example.net");
    EXPECT_EQ(c.Smtp.Port, 2525);
    EXPECT_EQ(ParseRequest({"web http://h.example/"}, c.Verbs).Request.Kind, RequestKind::Page);

    const GatewayConfig shared = ParseGatewayConfig("[State]\nBackend=Redis\nRedis=redis://redis.example.net\n");
    EXPECT_EQ(shared.State.Backend, StateBackend::Redis);
    EXPECT_EQ(shared.State.Redis, (RedisAddress{"redis.example.net", 6379, 0}));
    EXPECT_EQ(ParseGatewayConfig("[State]\nRedis=redis://10.1.2.3:7000/5\n").State.Redis,
              (RedisAddress{"10.1.2.3", 7000, 5}));

    for (const char* bad : {"[Limits]\r\nMaxBytes=10M\r\n", "[Limits]\r\nMaxBytes=0\r\n", "[Smtp]\r\nPort=70000\r\n",
                            "[Network]\r\nAllowPrivate=yes\r\n", "[Verbs]\r\nPage=\r\n", "[Verbs]\r\nFile=GET FILE\r\n",
                            "[Limits]\r\nDefaultFormat=BTOA\r\n"})
        EXPECT_THROW(ParseGatewayConfig(bad), std::runtime_error) << bad;
}

TEST(GatewayConfiguration, TheExampleFileHoldsTheDefaults)
{
    GatewayConfig example = LoadGatewayConfig(QUILLO_SOURCE_DIR "/src/gateway/quillo-gateway.ini");
    // But for whom it answers: a new install answers only senders its mail server vouches for.
    EXPECT_EQ(example.Senders.Require, SenderRequirement::Authenticated);
    EXPECT_EQ(example.Senders.AuthServId, "mail.quillo.example");
    example.Senders = {};
    EXPECT_TRUE(example == GatewayConfig{});
}

// A URL typed beyond ASCII comes in the request mail's own character set
// and is fetched in its ASCII form: the host in IDNA, the rest as
// percent-encoded UTF-8.
TEST(GatewayRequests, UrlsBeyondAsciiAreFetchedInTheirAsciiForm)
{
    struct Case {
        const char* what;
        std::string line, charset, fetched;
    };
    const Case cases[] = {
        {"UTF-8 host and path", "PAGE http://b\xC3\xBC" "cher.example/caf\xC3\xA9/?q=\xC3\xBC", "utf-8",
         "http://xn--bcher-kva.example/caf%C3%A9/?q=%C3%BC"},
        {"windows-1252, its euro sign included", "PAGE http://example.org/caf\xE9/\x80", "windows-1252",
         "http://example.org/caf%C3%A9/%E2%82%AC"},
        {"Latin-1 or undeclared", "PAGE http://example.org/caf\xE9/", "", "http://example.org/caf%C3%A9/"},
        {"a capital in the host is lowered, a port kept", "PAGE http://B\xDC" "CHER.example:8080/", "iso-8859-1",
         "http://xn--bcher-kva.example:8080/"},
        {"ASCII stays as it is", "PAGE http://Example.org/%41?x=1", "utf-8", "http://Example.org/%41?x=1"},
    };
    for (const Case& c : cases) {
        const ParsedRequest parsed = ParseRequest({c.line}, kVerbs, c.charset);
        EXPECT_EQ(parsed.Verdict, RequestVerdict::Request) << c.what << ": " << parsed.Error;
        EXPECT_EQ(parsed.Request.Url, c.fetched) << c.what;
    }
    const ParsedRequest ftp = ParseRequest({"OPEN b\xFC" "cher.example", "GET a.zip", "QUIT"}, kVerbs, "");
    EXPECT_EQ(ftp.Request.Url, "ftp://xn--bcher-kva.example/a.zip") << ftp.Error;
    // A byte sequence beyond Unicode is no label: it stays, and is refused.
    EXPECT_EQ(Punycode("a\xF5\x95\xAA\x8F"), "");
    EXPECT_EQ(ParseRequest({"PAGE http://x.\xF5\x95\xAA\x8F/"}, kVerbs, "utf-8").Verdict, RequestVerdict::Bad);
    EXPECT_EQ(Punycode("\xCF\x80\xCE\xB1\xCF\x81\xCE\xAC\xCE\xB4\xCE\xB5\xCE\xB9\xCE\xB3\xCE\xBC\xCE\xB1"),
              "hxajbheg2az3al");
}

// The request mail as the program sends it from a system whose text is
// windows-1252: quoted-printable under that set.
TEST(GatewayRequests, TheMailsCharacterSetReachesTheUrl)
{
    const std::string text = "From: <user@example.net>\r\nTo: <gw@quillo.example>\r\nSubject: Request\r\n"
                             "Mime-Version: 1.0\r\nContent-Type: text/plain; charset=\"Windows-1252\"\r\n"
                             "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                             "PAGE http://example.org/caf=E9/=80\r\n";
    const RequestMail mail = ReadRequestMail(text, "gw@quillo.example");
    EXPECT_EQ(mail.Charset, "windows-1252");
    EXPECT_EQ(ParseRequest(mail.Body, kVerbs, mail.Charset).Request.Url, "http://example.org/caf%C3%A9/%E2%82%AC");
}
