// Fetching and sending for real, against Python's servers on 127.0.0.1.
#include "gateway/address_screen.h"
#include "gateway/fetcher.h"
#include "gateway/smtp_sender.h"
#include "testutil.h"
#include "unit/gateway/gateway_test_util.h"
#include "unit/gateway/local_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

using namespace gatewaytest;

namespace {

class NetworkTest : public ::testing::Test {
protected:
    // InitNetwork runs once for the whole suite, before the first test of the fixture.
    static void SetUpTestSuite() { InitNetwork(); }
    NetworkTest()
    {
        policy.Network.AllowLoopback = true;
        policy.Network.AllowedPorts.clear();  // the test servers' ports are any
        // Each test starts at 10 s; FetchesWithinTheLimits lowers it to 2 s for its failing cases.
        policy.Limits.TimeoutSeconds = 10;
    }
    FetchPolicy policy;
};

// The one reason given for every refused address or port, whatever was behind it.
const std::string kNotReached = "that address is not reached by this gateway";

// A socket on a free port of 127.0.0.1 that tells whether anyone connected.
class ListeningSocket {
public:
    // SOCK_NONBLOCK makes accept in WasConnected return at once instead of waiting for a
    // connection that never comes.
    ListeningSocket() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // Binds to port 0 for a kernel-chosen port; if any of the three calls fails, port_ stays
        // 0.
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(fd_, 8) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~ListeningSocket() { Close(); }
    int Port() const { return port_; }
    // Closing gives a test a port that nothing listens on any more, as
    // ARedirectToAnotherPortConnectsNowhere does.
    void Close()
    {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    // A non-blocking accept succeeds only when a connection is already waiting in the backlog of
    // 8; with none it fails at once, and the result is false.
    bool WasConnected()
    {
        const int peer = accept(fd_, nullptr, nullptr);
        if (peer >= 0) close(peer);
        return peer >= 0;
    }

private:
    int fd_;
    int port_ = 0;
};

// Tries IPv4 text first, then IPv6; text that neither parses leaves the storage all zero with no
// family set.
sockaddr_storage Address(const char* text)
{
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) v4->sin_family = AF_INET;
    else if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) v6->sin6_family = AF_INET6;
    return storage;
}

}  // namespace

TEST(GatewayAddressScreen, ClassesOfAddresses)
{
    struct Case {
        const char* address;
        AddressClass kind;
    };
    const Case cases[] = {
        {"93.184.216.34", AddressClass::Public},   {"127.0.0.1", AddressClass::Loopback},
        {"127.255.1.2", AddressClass::Loopback},   {"0.0.0.0", AddressClass::Loopback},
        {"10.1.2.3", AddressClass::Private},       {"172.16.0.1", AddressClass::Private},
        {"172.31.255.255", AddressClass::Private}, {"172.32.0.1", AddressClass::Public},
        {"192.168.1.1", AddressClass::Private},    {"100.64.0.1", AddressClass::Private},
        {"169.254.169.254", AddressClass::LinkLocal}, {"224.0.0.1", AddressClass::Reserved},
        {"255.255.255.255", AddressClass::Reserved},  {"2606:4700::1111", AddressClass::Public},
        {"::1", AddressClass::Loopback},           {"::", AddressClass::Loopback},
        {"::ffff:127.0.0.1", AddressClass::Loopback}, {"::ffff:10.0.0.1", AddressClass::Private},
        {"::ffff:169.254.169.254", AddressClass::LinkLocal}, {"64:ff9b::7f00:1", AddressClass::Loopback},
        {"2002:7f00:1::", AddressClass::Loopback}, {"fd00::1", AddressClass::Private},
        {"fe80::1", AddressClass::LinkLocal},      {"ff02::1", AddressClass::Reserved},
        // SIIT's translated form, and the local-use NAT64 prefix at each of its prefix lengths.
        {"::ffff:0:7f00:1", AddressClass::Loopback},  {"::ffff:0:a00:1", AddressClass::Private},
        {"::ffff:0:5db8:d822", AddressClass::Public},
        {"64:ff9b:1::7f00:1", AddressClass::Loopback},           // /96
        {"64:ff9b:1:0:a9:fea9:fe00:0", AddressClass::LinkLocal},  // /64: 169.254.169.254
        {"64:ff9b:1:7f:0:1:0:0", AddressClass::Loopback},         // /56: 127.0.0.1
        {"64:ff9b:1:c0a8:1:100::", AddressClass::Private},        // /48: 192.168.1.1
        {"64:ff9b:1:5db8:d8:2200::", AddressClass::Private},      // /48: public, but a local prefix
        {"64:ff9b:1::5db8:d822", AddressClass::Public},           // /96: 93.184.216.34
        // Special-purpose ranges beyond the private ones, and the cloud hosts' service addresses.
        {"168.63.129.16", AddressClass::LinkLocal},   {"168.63.129.17", AddressClass::Public},
        {"fd00:ec2::254", AddressClass::LinkLocal},   {"198.18.0.1", AddressClass::Reserved},
        {"198.19.255.255", AddressClass::Reserved},   {"198.20.0.1", AddressClass::Public},
        {"198.17.255.255", AddressClass::Public},     {"192.0.0.8", AddressClass::Reserved},
        {"192.0.0.170", AddressClass::Reserved},      {"192.0.1.1", AddressClass::Public},
        {"192.0.2.1", AddressClass::Reserved},        {"203.0.113.9", AddressClass::Reserved},
        {"192.88.99.1", AddressClass::Reserved},      {"::ffff:198.18.0.1", AddressClass::Reserved},
        {"2001:0:4136:e378:8000:63bf:3fff:fdd2", AddressClass::Reserved},  // Teredo
        {"2001:1ff::1", AddressClass::Reserved},      {"2001:200::1", AddressClass::Public},
        {"2001:db8::1", AddressClass::Reserved},      {"3fff::1", AddressClass::Reserved},
        {"100::1", AddressClass::Reserved},           {"5f00::1", AddressClass::Reserved},
    };
    // Each address is printed with its failure, so one wrong class does not hide the others.
    for (const Case& c : cases) {
        const sockaddr_storage a = Address(c.address);
        EXPECT_EQ(ClassifyAddress(reinterpret_cast<const sockaddr*>(&a)), c.kind) << c.address;
    }
    const sockaddr_storage loopback = Address("127.0.0.1"), linkLocal = Address("169.254.169.254");
    // A default NetworkPolicy refuses loopback; allowing loopback and private still refuses
    // link-local.
    NetworkPolicy policy;
    EXPECT_FALSE(IsAddressAllowed(reinterpret_cast<const sockaddr*>(&loopback), policy));
    policy.AllowLoopback = policy.AllowPrivate = true;
    EXPECT_TRUE(IsAddressAllowed(reinterpret_cast<const sockaddr*>(&loopback), policy));
    EXPECT_FALSE(IsAddressAllowed(reinterpret_cast<const sockaddr*>(&linkLocal), policy))
        << "link-local needs its own permission";
}

TEST_F(NetworkTest, FetchesWithinTheLimits)
{
    LocalServer server({"http"});
    ASSERT_GT(server.Port(), 0);
    FetchResult r = FetchUrl(server.Url("/page.html"), policy);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Document.ContentType, "text/html");
    EXPECT_NE(r.Document.Data.find("Hello from the test server"), std::string::npos);

    // The target is percent-encoded inside the query: %3F is "?" and %3D is "=", so the redirect
    // leads to /file?size=5000.
    r = FetchUrl(server.Url("/redirect?to=/file%3Fsize%3D5000"), policy);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Document.Data.size(), 5000u);
    EXPECT_EQ(r.Document.Url, server.Url("/file?size=5000")) << "the name comes from where the file was found";

    // One byte below the file's 5000, so the limit is hit both with a Content-Length and without
    // one (nolength=1).
    policy.Limits.MaxBytes = 4999;
    struct Case {
        std::string url;
        const char* error;
    };
    const std::string self = server.Url("/redirect?to=") + "/redirect%3Fto%3D%2Fpage.html";
    // The too-many-redirects URL is encoded twice: its first hop leads to
    // /redirect?to=/redirect%3Fto%3D%2Fpage.html, which redirects again, and two hops exceed
    // MaxRedirects of 1.
    const Case cases[] = {
        {server.Url("/file?size=5000"), "larger than the gateway's limit of 4999 bytes"},
        {server.Url("/file?size=5000&nolength=1"), "larger than the gateway's limit of 4999 bytes"},
        {server.Url("/missing"), "the server answered HTTP 404"},
        {server.Url("/slow"), "timed out"},
        {server.Url("/redirect?to=file:///etc/passwd"), "a redirect led to a scheme other than http, https or ftp"},
        {server.Url("/redirect?to=http://10.11.12.13/"), "that address is not reached by this gateway"},
        {server.Url("/redirect?to=http://[::ffff:169.254.169.254]/"), "that address is not reached by this gateway"},
        {server.Url("/redirect?to=") + "/redirect%3Fto%3D%2Fredirect%253Fto%253D%252Fpage.html", "too many redirects"},
        {"http://127.0.0.1:1/", "could not connect"},
        {"http://nothing-here.invalid/", "name not found"},
    };
    // These are set after the table but before the loop, so every case runs with a 2 s timeout and
    // at most one redirect; /slow fails in about 2 s.
    policy.Limits.TimeoutSeconds = 2;
    policy.Limits.MaxRedirects = 1;
    // Port 1 has no listener, and a name under .invalid never resolves.
    for (const Case& c : cases) {
        r = FetchUrl(c.url, policy);
        EXPECT_FALSE(r.Ok) << c.url;
        // The reason alone: no address, port, timing or text of the library.
        EXPECT_EQ(r.Error, c.error) << c.url;
    }
}

TEST_F(NetworkTest, OnlyTheAllowedPortsAreReached)
{
    LocalServer server({"http"}), other({"http"});
    struct Case {
        std::string url;
        std::vector<int> allowed;
        std::string error;  // empty: fetched
    };
    // Each case brings its own port list; a redirect to the other server is refused because only
    // the first server's port is allowed, although both are loopback.
    const Case cases[] = {
        {server.Url("/page.html"), {server.Port()}, ""},
        {server.Url("/page.html"), {80, 443, 21, 8080}, kNotReached},
        {"http://127.0.0.1:25/", {80, 443, 21, 8080}, kNotReached},
        {server.Url("/redirect?to=") + other.Url("/page.html"), {server.Port()}, kNotReached},
        {server.Url("/redirect?to=/page.html"), {server.Port()}, ""},
    };
    for (const Case& c : cases) {
        policy.Network.AllowedPorts = c.allowed;
        const FetchResult r = FetchUrl(c.url, policy);
        EXPECT_EQ(r.Ok, c.error.empty()) << c.url << ": " << r.Error;
        EXPECT_EQ(r.Error, c.error) << c.url;
    }
    // An empty configuration gives the four default ports; "any" gives the empty list, which
    // admits any port.
    EXPECT_EQ(ParseGatewayConfig("").Network.AllowedPorts, (std::vector<int>{80, 443, 21, 8080}));
    EXPECT_EQ(ParseGatewayConfig("[Network]\nAllowedPorts=443, 8443\n").Network.AllowedPorts,
              (std::vector<int>{443, 8443}));
    EXPECT_TRUE(ParseGatewayConfig("[Network]\nAllowedPorts=any\n").Network.AllowedPorts.empty());
    // Each value must throw: a trailing comma, a semicolon, 0 and 65536 outside 1 to 65535, and a
    // word.
    for (const char* bad : {"80,", "80;443", "0", "65536", "http"})
        EXPECT_THROW(ParseGatewayConfig(std::string("[Network]\nAllowedPorts=") + bad + "\n"), std::runtime_error)
            << bad;
}

// A redirect to a port that is not allowed never connects, and the reply
// reads the same whether something listens there or not.
TEST_F(NetworkTest, ARedirectToAnotherPortConnectsNowhere)
{
    LocalServer server({"http"});
    // One port with a listener and one whose listener is closed at once; both must give the same
    // reply.
    ListeningSocket listening, closed;
    const int closedPort = closed.Port();
    // Closing frees the port, so nothing listens on closedPort.
    closed.Close();
    policy.Network.AllowedPorts = {server.Port()};
    for (const int port : {listening.Port(), closedPort}) {
        SCOPED_TRACE(port);
        // Each scheme the fetcher follows is tried, so no scheme can reach the port by its own
        // connection path.
        for (const char* scheme : {"http", "https", "ftp"}) {
            const std::string target = std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/";
            const FetchResult r = FetchUrl(server.Url("/redirect?to=") + target, policy);
            EXPECT_FALSE(r.Ok);
            EXPECT_EQ(r.Error, kNotReached) << target;
        }
    }
    // A connection made by the fetcher would still be waiting in the listener's backlog; none is
    // found.
    EXPECT_FALSE(listening.WasConnected()) << "the port was screened before connecting";
}

TEST_F(NetworkTest, LoopbackIsRefusedUnlessAllowed)
{
    LocalServer server({"http"});
    policy.Network.AllowLoopback = false;
    // Three spellings of loopback: the IPv4 literal, the name localhost and the IPv6 literal.
    for (const std::string& url : {server.Url("/page.html"),
                                   "http://localhost:" + std::to_string(server.Port()) + "/page.html",
                                   "http://[::1]:" + std::to_string(server.Port()) + "/"}) {
        const FetchResult r = FetchUrl(url, policy);
        EXPECT_FALSE(r.Ok) << url;
        EXPECT_EQ(r.Error, "that address is not reached by this gateway");
    }
}

// The SMTP client doubles leading dots on the way; what arrives is the mail
// as built, lines with leading dots included.
TEST_F(NetworkTest, RepliesReachTheMailServerIntact)
{
    // The SMTP server stores the n-th mail it receives as n.eml and its envelope addresses as
    // n.rcpt, counting from 1.
    testutil::TempDir received;
    LocalServer server({"smtp", received.Path()});
    ASSERT_GT(server.Port(), 0);
    SmtpSettings smtp;
    smtp.Port = server.Port();
    smtp.TimeoutSeconds = 20;
    // 14-byte last lines begin with "."; so does the page text.
    const FetchedDocument file{"http://h.example/f.bin", "", SampleBytes(45 * 3 + 14)};
    // The file's 149 bytes make three full 45-byte lines and one of 14.
    ReplyMails mails = UuencodedReplies({kGateway, kUser}, file, 0, 1);
    // Every page line begins with a dot, so each one is doubled on the way and must arrive as it
    // was built.
    mails.push_back(PageReply({kGateway, kUser}, {"http://h.example/", "text/plain", ".\r\n..x\r\n.y\r\n"}, 65536));
    std::vector<std::string> texts;
    for (auto& mail : mails) {
        // The text that was sent is kept to compare byte for byte with what the server stored.
        texts.push_back(MailTextForSending(*mail));
        ASSERT_NO_THROW(SendMailText(smtp, kGateway, kUser, texts.back()));
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        EXPECT_EQ(testutil::ReadBytes(received.File(n + ".eml")), texts[i]);
        // The envelope file holds kGateway and then kUser, one per line.
        EXPECT_EQ(testutil::ReadBytes(received.File(n + ".rcpt")), kGateway + "\n" + kUser + "\n");
    }
    // A recipient that carries CRLF and a second RCPT command must be refused with SendError
    // rather than sent on as a command.
    EXPECT_THROW(SendMailText(smtp, kGateway, "user@example.org>\r\nRCPT TO:<x@example.org", texts[0]), SendError);
    smtp.Port = 1;  // nobody listens
    // A refused connection ends in the same SendError as a refused recipient.
    EXPECT_THROW(SendMailText(smtp, kGateway, kUser, texts[0]), SendError);
}
