// Gateway hosts that share their state on a Redis server of the test's own:
// a request reaching two hosts is answered once, a sender's limit holds
// across them, and without Redis nothing is answered. A scripted server
// that answers garbage is taken as unreachable, within the time limit.
#include "gateway/gateway.h"
#include "gateway/maildir.h"
#include "gateway/redis_state.h"
#include "gateway_program.h"
#include "local_redis.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace gatewaytest;

namespace {

const std::string kSender = "ann@example.org";

std::string Request(const std::string& id, const std::string& from = kSender)
{
    return "From: " + from + "\r\nTo: gateway@quillo.example\r\nMessage-ID: <" + id +
           "@example.org>\r\nSubject: request\r\n\r\nPAGE http://www.example.org/\r\n";
}

// A gateway host: its own folder and handler, its state on `port`'s Redis;
// the mails it sends are counted for all hosts together.
class Host {
public:
    Host(int port, std::vector<std::string>& sent, std::mutex& mutex, long long mailsPerDay = 500)
    {
        config_.Senders.Require = SenderRequirement::Any;
        config_.State.Backend = StateBackend::Redis;
        config_.State.Redis.Port = port;
        config_.Limits.MaxMailsPerSenderPerDay = mailsPerDay;
        handler_ = std::make_unique<RequestHandler>(
            config_,
            [](const std::string&, std::size_t) {
                FetchResult result;
                result.Ok = true;
                result.Document.Data = "<p>the page</p>";
                result.Document.ContentType = "text/html";
                return result;
            },
            [&sent, &mutex](const std::string&, const std::string&, const std::string& text) {
                const std::lock_guard lock(mutex);
                sent.push_back(text);
            });
        handler_->UseStateStore(std::make_shared<StateStore>(folder_.Path()),
                                std::make_shared<RedisState>(config_.State, 2000));
    }
    RequestHandler& Handler() { return *handler_; }
    std::string Folder() const { return folder_.Path(); }

private:
    testutil::TempDir folder_;
    GatewayConfig config_;
    std::unique_ptr<RequestHandler> handler_;
};

class SharedStateOnRedis : public ::testing::Test {
protected:
    LocalRedis redis_;
    std::vector<std::string> sent_;
    std::mutex mutex_;
};

TEST_F(SharedStateOnRedis, ARequestReachingTwoHostsAtOnceIsAnsweredOnce)
{
    Host a(redis_.Port(), sent_, mutex_), b(redis_.Port(), sent_, mutex_);
    for (int i = 0; i < 20; ++i) {
        const std::string mail = Request("same" + std::to_string(i));
        std::atomic<int> answered{0}, deferred{0};
        const auto deliver = [&](Host& host) {
            // A copy that finds the other host at work is tried again, as a mail server would.
            for (;;) {
                try {
                    answered += host.Handler().Handle(mail).Outcome == MailOutcome::Answered;
                    return;
                } catch (const TryLater&) {
                    ++deferred;
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
        };
        std::thread other([&] { deliver(b); });
        deliver(a);
        other.join();
        EXPECT_EQ(answered, 1) << i;
    }
    EXPECT_EQ(sent_.size(), 20u);
}

TEST_F(SharedStateOnRedis, ASendersLimitHoldsAcrossHostsWithOneNotice)
{
    Host a(redis_.Port(), sent_, mutex_, 3), b(redis_.Port(), sent_, mutex_, 3);
    std::vector<std::string> notes;
    for (int i = 0; i < 6; ++i) notes.push_back((i % 2 ? b : a).Handler().Handle(Request("r" + std::to_string(i))).Note);
    ASSERT_EQ(sent_.size(), 4u);  // three answers and the notice
    EXPECT_NE(notes[3].find("notice sent"), std::string::npos) << notes[3];
    for (int i : {4, 5}) EXPECT_NE(notes[i].find("told before"), std::string::npos) << notes[i];
    // Another sender is not held by ann's limit.
    EXPECT_EQ(b.Handler().Handle(Request("bob1", "bob@example.org")).Outcome, MailOutcome::Answered);
}

TEST_F(SharedStateOnRedis, APasswordIsGivenWithAuth)
{
    LocalRedis locked("s3cret");
    StateSettings settings;
    settings.Redis.Port = locked.Port();
    EXPECT_THROW(RedisState(settings, 2000).ReadRecord("request-x"), StateUnavailable);
    settings.RedisPassword = "s3cret";
    settings.Redis.Database = 3;
    StateRecord record;
    record.SetNumber("taken", 2);
    RedisState(settings, 2000).WriteRecord("request-x", record);
    EXPECT_EQ(RedisState(settings, 2000).ReadRecord("request-x").Number("taken"), 2);
}

// Without its Redis a host answers nothing and sends nothing: a pipe's
// mail exits 75 for the mail server to keep, a Maildir's stays in new/.
TEST(SharedStateWithoutRedis, NothingIsAnsweredAndTheMailWaits)
{
    const int port = FreePort();
    std::vector<std::string> sent;
    std::mutex mutex;
    Host host(port, sent, mutex);
    EXPECT_THROW(host.Handler().Handle(Request("away")), StateUnavailable);

    testutil::TempDir maildir;
    fs::create_directories(maildir.Path() + "/new");
    std::ofstream(maildir.Path() + "/new/1.eml") << Request("waiting");
    const MaildirReport report = ProcessMaildir(maildir.Path(), host.Handler(), [](const std::string&) {});
    EXPECT_EQ(report.Failed, 1);
    EXPECT_TRUE(fs::exists(maildir.Path() + "/new/1.eml"));
    EXPECT_TRUE(sent.empty());

    testutil::TempDir files;
    const std::string ini = files.File("gateway.ini");
    std::ofstream(ini) << "[Senders]\nRequire=any\n[State]\nBackend=redis\nRedis=redis://127.0.0.1:" << port << "/0\n";
    const ProgramRun run = RunGateway({"--config", ini, "--state", files.File("state"), "--log", "-", "--sender", kSender},
                                      Request("piped"));
    EXPECT_EQ(run.exitCode, 75) << run.err;
}

std::string Repeated(const std::string& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

// A server on 127.0.0.1 that reads a command and answers `script`, then
// keeps the connection open until the test ends.
class ScriptedServer {
public:
    explicit ScriptedServer(std::string script) : script_(std::move(script))
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 4);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedServer()
    {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    int Port() const { return port_; }

private:
    void Serve()
    {
        const int client = accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        char buffer[4096];
        if (recv(client, buffer, sizeof buffer, 0) > 0) {
            for (std::size_t done = 0; done < script_.size();) {
                const ssize_t n = send(client, script_.data() + done, script_.size() - done, MSG_NOSIGNAL);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
        }
        // Holds the connection until the test ends.
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        close(client);
    }

    std::string script_;
    std::atomic<bool> stop_{false};
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST(SharedStateOnAHostileServer, GarbledRepliesAreAnUnreachableServer)
{
    const struct {
        const char* what;
        std::string script;
    } cases[] = {
        {"no protocol", "hello there\r\n"},
        {"an error", "-ERR wrong\r\n"},
        {"an answer of the wrong kind", ":5\r\n"},
        {"a bulk string claiming 2^63 bytes", "$9223372036854775807\r\nabc"},
        {"an array claiming a billion items", "*1000000000\r\n"},
        {"arrays nested deeper than the parser goes", Repeated("*1\r\n", 50)},
        {"a bulk string longer than a reply may be", "$2000000\r\n" + std::string(1500000, 'x')},
        {"silence", ""},
    };
    for (const auto& c : cases) {
        ScriptedServer server(c.script);
        StateSettings settings;
        settings.Redis.Port = server.Port();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(RedisState(settings, 1000).ReadRecord("request-x"), StateUnavailable) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.what;
    }
}

// A Redis that takes the connection and never answers costs a Maildir run
// one time limit, not one for each mail.
TEST(SharedStateOnAHostileServer, ASilentServerHoldsAMaildirRunOnce)
{
    ScriptedServer silent("");
    std::vector<std::string> sent;
    std::mutex mutex;
    Host host(silent.Port(), sent, mutex);
    testutil::TempDir maildir;
    fs::create_directories(maildir.Path() + "/new");
    for (int i = 0; i < 8; ++i) std::ofstream(maildir.Path() + "/new/" + std::to_string(i)) << Request(std::to_string(i));
    const auto start = std::chrono::steady_clock::now();
    const MaildirReport report = ProcessMaildir(maildir.Path(), host.Handler(), [](const std::string&) {});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(report.Failed, 8);
    EXPECT_TRUE(sent.empty());
}

}  // namespace
