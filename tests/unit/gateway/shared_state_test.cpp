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
#include <functional>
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

// The sending limits of a Redis that the test can take away.
class CutOffLimits : public SendingLimits {
public:
    CutOffLimits(std::unique_ptr<SendingLimits> inner, const std::atomic<bool>& away)
        : inner_(std::move(inner)), away_(away)
    {
    }
    bool Told(const std::string& mailbox, std::time_t now) const override { return Reached().Told(mailbox, now); }
    LimitDecision BeforeWork(const std::string& mailbox, std::size_t fetchBytes, std::time_t now) const override
    {
        return Reached().BeforeWork(mailbox, fetchBytes, now);
    }
    void AfterFetch(const std::string& mailbox, std::size_t reserved, std::size_t fetched,
                    std::time_t now) const override
    {
        Reached().AfterFetch(mailbox, reserved, fetched, now);
    }
    LimitDecision ReserveSending(const std::string& mailbox, std::size_t mails, std::size_t bytes,
                                 std::time_t now) const override
    {
        return Reached().ReserveSending(mailbox, mails, bytes, now);
    }
    bool ReserveNotice(std::time_t now) const override { return Reached().ReserveNotice(now); }
    void NoticeSent(const std::string& mailbox, const LimitHit& hit, std::time_t now) const override
    {
        Reached().NoticeSent(mailbox, hit, now);
    }

private:
    const SendingLimits& Reached() const
    {
        if (away_) throw StateUnavailable("Redis is away");
        return *inner_;
    }
    std::unique_ptr<SendingLimits> inner_;
    const std::atomic<bool>& away_;
};

// A host's Redis going away, as the test says: every use of the shared
// state fails while `Away` is set.
class CutOffState : public SharedState {
public:
    explicit CutOffState(std::shared_ptr<const SharedState> inner) : inner_(std::move(inner)) {}
    mutable std::atomic<bool> Away{false};

    StateRecord ReadRecord(const std::string& name) const override { return Reached().ReadRecord(name); }
    void WriteRecord(const std::string& name, const StateRecord& record) const override
    {
        Reached().WriteRecord(name, record);
    }
    void RemoveRecord(const std::string& name) const override { Reached().RemoveRecord(name); }
    ClaimEnd Claim(const std::string& name, const ClaimTokens& tokens, std::time_t now, std::time_t staleSeconds,
                   StateRecord& record) const override
    {
        return Reached().Claim(name, tokens, now, staleSeconds, record);
    }
    void EndClaim(const std::string& name) const override { Reached().EndClaim(name); }
    void WriteRecordAndEndClaim(const std::string& name, const StateRecord& record) const override
    {
        Reached().WriteRecordAndEndClaim(name, record);
    }
    void WriteCountedRecord(const std::string& name, const StateRecord& record) const override
    {
        Reached().WriteCountedRecord(name, record);
    }
    std::unique_ptr<SendingLimits> Limits(const GatewayLimits& limits, const std::string& request) const override
    {
        return std::make_unique<CutOffLimits>(Reached().Limits(limits, request), Away);
    }

private:
    const SharedState& Reached() const
    {
        if (Away) throw StateUnavailable("Redis is away");
        return *inner_;
    }
    std::shared_ptr<const SharedState> inner_;
};

// A gateway host: its own folder and handler, its state on `port`'s Redis;
// the mails it sends are counted for all hosts together.
class Host {
public:
    Host(int port, std::vector<std::string>& sent, std::mutex& mutex, long long mailsPerDay = 500)
        : store_(std::make_shared<StateStore>(folder_.Path()))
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
            [this, &sent, &mutex](const std::string&, const std::string&, const std::string& text) {
                {
                    const std::lock_guard lock(mutex);
                    sent.push_back(text);
                }
                if (onSend_) onSend_();
            });
        handler_->UseStateStore(store_, std::make_shared<RedisState>(config_.State, 2000));
    }
    RequestHandler& Handler() { return *handler_; }
    std::string Folder() const { return folder_.Path(); }
    // Its Redis from now on one that the test can take away.
    std::shared_ptr<CutOffState> CutOff()
    {
        auto cut = std::make_shared<CutOffState>(std::make_shared<RedisState>(config_.State, 2000));
        handler_->UseStateStore(store_, cut);
        return cut;
    }
    // Runs after each mail the relay took.
    void OnSend(std::function<void()> onSend) { onSend_ = std::move(onSend); }

private:
    testutil::TempDir folder_;
    std::shared_ptr<StateStore> store_;
    GatewayConfig config_;
    std::unique_ptr<RequestHandler> handler_;
    std::function<void()> onSend_;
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

// The relay took the reply and Redis went away before the try could note
// it: the try notes it in its host's folder. With Redis back, another
// host's copy of the request waits for the claim, and the host's own next
// try takes the claim over at once and sends nothing again.
TEST_F(SharedStateOnRedis, ATryCutOffAfterTheRelayTookItsReplyIsEndedByItsHostAtOnce)
{
    Host a(redis_.Port(), sent_, mutex_), b(redis_.Port(), sent_, mutex_);
    const auto cut = a.CutOff();
    a.OnSend([&] { cut->Away = true; });
    const std::string mail = Request("cut");
    EXPECT_THROW(a.Handler().Handle(mail), StateUnavailable);
    ASSERT_EQ(sent_.size(), 1u);
    cut->Away = false;
    a.OnSend(nullptr);
    EXPECT_THROW(b.Handler().Handle(mail), TryLater);
    EXPECT_EQ(a.Handler().Handle(mail).Outcome, MailOutcome::Answered);
    EXPECT_EQ(b.Handler().Handle(mail).Note, "answered before");
    EXPECT_EQ(sent_.size(), 1u);
}

// The relay took a sender's notice and Redis went away before the try
// could mark it sent: the host's next try marks it and sends no second.
TEST_F(SharedStateOnRedis, ANoticeCutOffFromItsMarkIsNotSentAgain)
{
    Host a(redis_.Port(), sent_, mutex_, 1);
    ASSERT_EQ(a.Handler().Handle(Request("r1")).Outcome, MailOutcome::Answered);
    const auto cut = a.CutOff();
    a.OnSend([&] { cut->Away = true; });
    const std::string mail = Request("r2");
    EXPECT_THROW(a.Handler().Handle(mail), StateUnavailable);
    ASSERT_EQ(sent_.size(), 2u);
    cut->Away = false;
    a.OnSend(nullptr);
    EXPECT_EQ(a.Handler().Handle(mail).Outcome, MailOutcome::Answered);
    EXPECT_EQ(a.Handler().Handle(Request("r3")).Note, "over a limit: told before");
    EXPECT_EQ(sent_.size(), 2u);
}

// A copy of a request that reaches another host while the first sends the
// sender's notice waits for it, and then sends nothing.
TEST_F(SharedStateOnRedis, ACopyOfARequestWhoseNoticeIsGoingSendsNoSecond)
{
    Host a(redis_.Port(), sent_, mutex_, 1), b(redis_.Port(), sent_, mutex_, 1);
    ASSERT_EQ(a.Handler().Handle(Request("r1")).Outcome, MailOutcome::Answered);
    const std::string mail = Request("r2");
    bool copyWaited = false;
    a.OnSend([&] {
        try {
            b.Handler().Handle(mail);
        } catch (const TryLater&) {
            copyWaited = true;
        }
    });
    EXPECT_EQ(a.Handler().Handle(mail).Outcome, MailOutcome::Answered);  // the notice
    a.OnSend(nullptr);
    EXPECT_TRUE(copyWaited);
    EXPECT_EQ(b.Handler().Handle(mail).Outcome, MailOutcome::Ignored);
    EXPECT_EQ(sent_.size(), 2u);
}

// A try killed after its mails were counted, or after it reserved its
// fetch, leaves its request's next try (on any host) the same place:
// counted once, its fetch allowance given back.
TEST_F(SharedStateOnRedis, ATryKilledAfterCountingNeitherCountsTwiceNorLosesItsPlace)
{
    StateSettings settings;
    settings.Redis.Port = redis_.Port();
    const RedisState state(settings, 2000);
    GatewayLimits limits;
    limits.MaxMailsPerSenderPerDay = 2;
    limits.MaxFetchBytesPerSenderPerDay = 1000;
    const std::time_t now = std::time(nullptr);
    const auto tryOf = [&](const std::string& request) { return state.Limits(limits, "request-" + request); };
    {
        const auto killed = tryOf("r1");
        ASSERT_EQ(killed->BeforeWork(kSender, 400, now).FetchBytes, 400u);
        ASSERT_EQ(killed->ReserveSending(kSender, 1, 100, now).Verdict, LimitVerdict::Allowed);
    }
    EXPECT_FALSE(tryOf("r1")->Told(kSender, now));
    EXPECT_TRUE(tryOf("r1")->BeforeWork(kSender, 400, now).Counted);
    ASSERT_EQ(tryOf("r2")->BeforeWork(kSender, 600, now).FetchBytes, 600u);  // then killed
    const auto retry = tryOf("r2");
    EXPECT_EQ(retry->BeforeWork(kSender, 600, now).FetchBytes, 600u);
    EXPECT_EQ(retry->ReserveSending(kSender, 1, 100, now).Verdict, LimitVerdict::Allowed);
    EXPECT_EQ(tryOf("r3")->ReserveSending(kSender, 1, 100, now).Verdict, LimitVerdict::Notice);
}

// A notice whose try was killed before it went stays its request's own, on
// either backend: the request's next try sends it (counted once in the
// hour's notices), while the sender's other requests get nothing.
TEST_F(SharedStateOnRedis, ANoticeWhoseTryWasKilledIsSentByItsRequestsNextTry)
{
    testutil::TempDir folder;
    const StateStore store(folder.Path());
    StateSettings settings;
    settings.Redis.Port = redis_.Port();
    const FolderState onFolder(store);
    const RedisState onRedis(settings, 2000);
    GatewayLimits limits;
    limits.MaxMailsPerSenderPerDay = 1;
    limits.MaxNoticesPerHour = 1;
    const std::time_t now = std::time(nullptr);
    for (const SharedState* state : {static_cast<const SharedState*>(&onFolder), static_cast<const SharedState*>(&onRedis)}) {
        SCOPED_TRACE(state == &onFolder ? "folder" : "Redis");
        const auto tryOf = [&](const std::string& request) { return state->Limits(limits, "request-" + request); };
        ASSERT_EQ(tryOf("r1")->ReserveSending(kSender, 1, 100, now).Verdict, LimitVerdict::Allowed);
        ASSERT_EQ(tryOf("r2")->BeforeWork(kSender, 0, now).Verdict, LimitVerdict::Notice);  // then killed
        EXPECT_TRUE(tryOf("r3")->Told(kSender, now));
        EXPECT_EQ(tryOf("r3")->BeforeWork(kSender, 0, now).Verdict, LimitVerdict::Silent);
        EXPECT_FALSE(tryOf("r2")->Told(kSender, now));
        const auto retry = tryOf("r2");
        const LimitDecision decision = retry->BeforeWork(kSender, 0, now);
        ASSERT_EQ(decision.Verdict, LimitVerdict::Notice);
        retry->NoticeSent(kSender, decision.Hit, now);
        EXPECT_TRUE(tryOf("r2")->Told(kSender, now));
    }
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
