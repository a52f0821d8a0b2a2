// Fetching and sending for real, against Python's servers on 127.0.0.1.
#include "gateway/address_screen.h"
#include "gateway/fetcher.h"
#include "gateway/smtp_sender.h"
#include "testutil.h"
#include "unit/gateway/gateway_test_util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

extern char** environ;

using namespace gatewaytest;

namespace {

// One of the servers of local_servers.py; it ends when this object closes
// its standard input.
class LocalServer {
public:
    explicit LocalServer(std::vector<std::string> args)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        args.insert(args.begin(), {"/usr/bin/python3", QUILLO_SOURCE_DIR "/tests/unit/gateway/local_servers.py"});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        port_ = std::atoi(line.c_str());
    }
    ~LocalServer()
    {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    int Port() const { return port_; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

class NetworkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitNetwork(); }
    NetworkTest()
    {
        policy.Network.AllowLoopback = true;
        policy.Limits.TimeoutSeconds = 10;
    }
    FetchPolicy policy;
};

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
        {"255.255.255.255", AddressClass::Reserved},  {"2001:db8::1", AddressClass::Public},
        {"::1", AddressClass::Loopback},           {"::", AddressClass::Loopback},
        {"::ffff:127.0.0.1", AddressClass::Loopback}, {"::ffff:10.0.0.1", AddressClass::Private},
        {"::ffff:169.254.169.254", AddressClass::LinkLocal}, {"64:ff9b::7f00:1", AddressClass::Loopback},
        {"2002:7f00:1::", AddressClass::Loopback}, {"fd00::1", AddressClass::Private},
        {"fe80::1", AddressClass::LinkLocal},      {"ff02::1", AddressClass::Reserved},
    };
    for (const Case& c : cases) {
        const sockaddr_storage a = Address(c.address);
        EXPECT_EQ(ClassifyAddress(reinterpret_cast<const sockaddr*>(&a)), c.kind) << c.address;
    }
    const sockaddr_storage loopback = Address("127.0.0.1"), linkLocal = Address("169.254.169.254");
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

    r = FetchUrl(server.Url("/redirect?to=/file%3Fsize%3D5000"), policy);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Document.Data.size(), 5000u);
    EXPECT_EQ(r.Document.Url, server.Url("/file?size=5000")) << "the name comes from where the file was found";

    policy.Limits.MaxBytes = 4999;
    struct Case {
        std::string url;
        const char* error;
    };
    const std::string self = server.Url("/redirect?to=") + "/redirect%3Fto%3D%2Fpage.html";
    const Case cases[] = {
        {server.Url("/file?size=5000"), "larger than"},
        {server.Url("/file?size=5000&nolength=1"), "larger than"},
        {server.Url("/missing"), "404"},
        {server.Url("/slow"), "took too long"},
        {server.Url("/redirect?to=file:///etc/passwd"), "scheme"},
        {server.Url("/redirect?to=http://10.11.12.13/"), "10.11.12.13 is not reached"},
        {server.Url("/redirect?to=http://[::ffff:169.254.169.254]/"), "is not reached"},
        {server.Url("/redirect?to=") + "/redirect%3Fto%3D%2Fredirect%253Fto%253D%252Fpage.html", "too many redirects"},
    };
    policy.Limits.TimeoutSeconds = 2;
    policy.Limits.MaxRedirects = 1;
    for (const Case& c : cases) {
        r = FetchUrl(c.url, policy);
        EXPECT_FALSE(r.Ok) << c.url;
        EXPECT_NE(r.Error.find(c.error), std::string::npos) << c.url << ": " << r.Error;
    }
}

TEST_F(NetworkTest, LoopbackIsRefusedUnlessAllowed)
{
    LocalServer server({"http"});
    policy.Network.AllowLoopback = false;
    for (const std::string& url : {server.Url("/page.html"),
                                   "http://localhost:" + std::to_string(server.Port()) + "/page.html",
                                   "http://[::1]:" + std::to_string(server.Port()) + "/"}) {
        const FetchResult r = FetchUrl(url, policy);
        EXPECT_FALSE(r.Ok) << url;
        EXPECT_NE(r.Error.find("is not reached"), std::string::npos) << r.Error;
    }
}

// The SMTP client doubles leading dots on the way; what arrives is the mail
// as built, lines with leading dots included.
TEST_F(NetworkTest, RepliesReachTheMailServerIntact)
{
    testutil::TempDir received;
    LocalServer server({"smtp", received.Path()});
    ASSERT_GT(server.Port(), 0);
    SmtpSettings smtp;
    smtp.Port = server.Port();
    smtp.TimeoutSeconds = 20;
    // 14-byte last lines begin with "."; so does the page text.
    const FetchedDocument file{"http://h.example/f.bin", "", SampleBytes(45 * 3 + 14)};
    ReplyMails mails = UuencodedReplies({kGateway, kUser}, file, 0, 1);
    mails.push_back(PageReply({kGateway, kUser}, {"http://h.example/", "text/plain", ".\r\n..x\r\n.y\r\n"}));
    std::vector<std::string> texts;
    for (auto& mail : mails) {
        texts.push_back(MailTextForSending(*mail));
        ASSERT_NO_THROW(SendMailText(smtp, kGateway, kUser, texts.back()));
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        EXPECT_EQ(testutil::ReadBytes(received.File(n + ".eml")), texts[i]);
        EXPECT_EQ(testutil::ReadBytes(received.File(n + ".rcpt")), kGateway + "\n" + kUser + "\n");
    }
    EXPECT_THROW(SendMailText(smtp, kGateway, "user@example.org>\r\nRCPT TO:<x@example.org", texts[0]), SendError);
    smtp.Port = 1;  // nobody listens
    EXPECT_THROW(SendMailText(smtp, kGateway, kUser, texts[0]), SendError);
}
