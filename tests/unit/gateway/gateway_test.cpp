/*
 * Exercises the gateway's RequestHandler end to end, with a fake fetcher that serves documents
 * from an in-memory table and a fake relay that records or refuses each outgoing mail. The
 * GatewayTest fixture builds the handler lazily from its config. It gives the handler a clock that
 * reads the fixture's `now`, and can attach a StateStore in a temporary folder. Tests change
 * config before the first handler() call, or rebuild the handler afterwards. Replies are checked
 * by decoding the recorded texts; multi-part files are first joined back with PartJoiner. Maildir
 * tests drive ProcessMaildir over temporary folders, and several tests use threads and promises to
 * force fetches to overlap.
 */
#include "gateway/gateway.h"
#include "gateway/maildir.h"
#include "gateway/request_mail.h"
#include "gateway/sending_limits.h"
#include "gateway/smtp_sender.h"
#include "incoming/part_joiner.h"
#include "testutil.h"
#include "unit/gateway/gateway_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <map>
#include <mutex>
#include <tuple>

using namespace gatewaytest;
namespace fs = std::filesystem;

namespace {

// One mail handed to the fake relay: envelope sender, recipient and the full text.
struct Sent {
    std::string from, to, text;
};

// A handler whose fetches come from a table and whose replies are kept.
// Several workers may fetch and send at once.
class GatewayTest : public ::testing::Test {
protected:
    // One worker by default, so ProcessMaildir handles mails one after another unless a test
    // raises this before the handler is built.
    GatewayTest() { config.Workers = 1; }

    // The handler of `config` as it is when first asked for.
    RequestHandler& handler()
    {
        // The handler is built only once and reads `config` at that moment; a test that changes
        // config afterwards must reset handler_ (UseState does) for the change to count.
        if (!handler_) {
            handler_ = std::make_unique<RequestHandler>(
                config,
                [this](const std::string& url, std::size_t maxBytes) {
                    // beforeFetch runs before the mutex is taken, so a test can block here to hold
                    // one fetch open while other threads fetch or send.
                    if (beforeFetch) beforeFetch(url);
                    const std::lock_guard lock(mutex);
                    // Every fetch is logged with the byte limit the handler passed, even when the
                    // URL is unknown or too large.
                    fetched.push_back(url);
                    fetchLimits.push_back(maxBytes);
                    const auto it = web.find(url);
                    // An unknown URL fails with "HTTP 404", the text later expected in error
                    // replies.
                    if (it == web.end()) return FetchResult{false, "HTTP 404", {}};
                    // As the fetcher does when the length is known: nothing more comes.
                    if (it->second.Data.size() > maxBytes) return FetchResult{false, "larger", {}, true, 0};
                    // On success the whole stored document comes back, with its size as the last
                    // field.
                    return FetchResult{true, "", it->second, false, it->second.Data.size()};
                },
                [this](const std::string& from, const std::string& to, const std::string& text) {
                    const std::lock_guard lock(mutex);
                    // The per-text refusal is checked before the blanket one; either throws before
                    // the mail is recorded, so `sent` holds only mails the relay took.
                    if (refuse && refuse(text)) throw SendError("451 not now", false);
                    if (refuseSending) throw SendError("451 not now", false);
                    sent.push_back({from, to, text});
                });
            // Tests move time by changing `now`; the lambda reads it on every call, so later
            // changes are seen.
            handler_->SetClock([this] { return now; });
        }
        return *handler_;
    }

    // A state store in a folder of the test's own, from now on.
    void UseState()
    {
        // A new folder each time, so state from an earlier case in the same test is not carried
        // over; the handler is rebuilt so the current config applies too.
        state_ = std::make_unique<testutil::TempDir>();
        handler_.reset();
        handler().UseStateStore(std::make_shared<StateStore>(state_->Path()));
    }
    std::string StateFolder() const { return state_->Path(); }
    std::size_t StateFiles() const
    {
        std::size_t files = 0;
        // Names starting with '.' are skipped, such as the ".pruned" marker the store keeps, so
        // only records are counted.
        for (const auto& entry : fs::directory_iterator(state_->Path())) files += entry.path().filename().string()[0] != '.';
        return files;
    }

    // A page request of `sender`, with a Message-ID of its own.
    HandledMail PageRequest(const std::string& sender, const std::string& url = kPageUrl)
    {
        return handler().Handle("From: " + sender + "\r\nMessage-ID: <" + std::to_string(++requests_) +
                                "@example.org>\r\n\r\nPAGE " + url + "\r\n");
    }

    // format, chunks and chunkSize go into the request's settings; the assertions below treat
    // format 1 as MIME and chunkSize as KiB per part.
    HandledMail Request(const std::string& url, int format, bool chunks, int chunkSize)
    {
        return handler().Handle(ComposedMail(url, SampleSettings(format, chunks, chunkSize)));
    }

    // at() throws if fewer than i+1 mails were sent, so a missing reply fails the test rather than
    // reading past the end.
    std::unique_ptr<TmsMessage> Reply(std::size_t i) { return Decoded(sent.at(i).text); }

    GatewayConfig config;
    std::map<std::string, FetchedDocument> web;
    std::vector<std::string> fetched;
    std::vector<std::size_t> fetchLimits;  // the maxBytes of each fetch
    std::vector<Sent> sent;
    bool refuseSending = false;
    // Used to refuse every mail but a given kind, which leaves the handler to try again later.
    std::function<bool(const std::string& text)> refuse;   // which texts the relay refuses for now
    std::function<void(const std::string& url)> beforeFetch;  // runs outside the lock
    std::time_t now = 1700000000;
    std::mutex mutex;
    std::unique_ptr<RequestHandler> handler_;
    std::unique_ptr<testutil::TempDir> state_;
    int requests_ = 0;
    // The same URL as kPage below.
    static inline const std::string kPageUrl = "http://www.example.org/index.html";
};

const std::string kZip = "http://www.example.org/tool.zip";
const std::string kPage = "http://www.example.org/index.html";

}  // namespace

// Uuencoded parts, MIME whole and split, and a page each reach kUser from kGateway.
TEST_F(GatewayTest, RequestsOfTheProgramAreAnswered)
{
    web[kZip] = {kZip, "application/zip", SampleBytes(150000)};
    web[kPage] = {kPage, "text/html", "<p>Hello</p>"};

    // 150000 bytes uuencoded at 45 bytes per 63-character line come to about 210000 characters,
    // which at 61440 bytes a part need four parts.
    EXPECT_EQ(Request(kZip, 0, true, 60).Outcome, MailOutcome::Answered);
    ASSERT_EQ(sent.size(), 4u) << "150000 bytes uuencoded in parts of 60 KiB";
    PartJoiner joiner;
    // The first part goes through AddFirstPart and the rest through AddPart; Complete() is true
    // only once every part it expects has arrived.
    joiner.AddFirstPart(sent[0].text);
    for (std::size_t i = 1; i < sent.size(); ++i) joiner.AddPart(sent[i].text);
    ASSERT_TRUE(joiner.Complete());
    const auto joined = Decoded(joiner.JoinedText());
    ASSERT_EQ(joined->Attachments().Count(), 1);
    EXPECT_TRUE(joined->Attachments().Items(0).Data() == web[kZip].Data);
    for (const Sent& s : sent) {
        EXPECT_EQ(s.to, kUser);
        EXPECT_EQ(s.from, kGateway);
    }

    sent.clear();
    Request(kZip, 1, false, 60);
    ASSERT_EQ(sent.size(), 1u) << "MIME, whole";
    EXPECT_TRUE(Reply(0)->Attachments().Items(0).Data() == web[kZip].Data);

    sent.clear();
    // At 300 KiB a part, the whole MIME mail fits in one.
    Request(kZip, 1, true, 300);
    ASSERT_EQ(sent.size(), 1u) << "MIME that fits one part of the size asked for";
    EXPECT_EQ(Reply(0)->Attachments().Count(), 1);

    sent.clear();
    // At 20 KiB a part, the roughly 210000 uuencoded characters need the 11 parts expected.
    Request(kZip, 1, true, 20);
    EXPECT_EQ(sent.size(), 11u) << "MIME too large for one part: uuencoded parts, which the UUDecoder joins";

    sent.clear();
    Request(kPage, 0, true, 60);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(Reply(0)->Body().Text().find("Hello"), std::string::npos);
}

// A file asked for whole, or in parts larger than the mail server takes,
// comes in parts that it takes, which join back to the file.
TEST_F(GatewayTest, FilesComeInMailsTheServerTakes)
{
    // A handler of its own with the mail size capped at 64 KiB; its fetcher ignores the byte
    // limit, and it has neither clock nor state store.
    GatewayConfig small;
    small.Smtp.MaxMailBytes = 64 * 1024;
    RequestHandler smallMails(
        small, [this](const std::string& url, std::size_t) { return FetchResult{true, "", web.at(url)}; },
        [this](const std::string& from, const std::string& to, const std::string& text) {
            sent.push_back({from, to, text});
        });
    web[kZip] = {kZip, "application/zip", SampleBytes(150000)};
    // Three requests: MIME whole, uuencoded whole, and uuencoded in 500 KiB parts. Each asks for
    // more than 64 KiB a mail and must still come in four parts no larger than the cap.
    for (const auto& [format, chunks, chunkKb] : {std::tuple{1, false, 60}, {0, false, 60}, {0, true, 500}}) {
        SCOPED_TRACE("format " + std::to_string(format) + (chunks ? ", parts of " + std::to_string(chunkKb) : ", whole"));
        sent.clear();
        smallMails.Handle(ComposedMail(kZip, SampleSettings(format, chunks, chunkKb)));
        ASSERT_EQ(sent.size(), 4u);
        PartJoiner joiner;
        joiner.AddFirstPart(sent[0].text);
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_LE(sent[i].text.size(), small.Smtp.MaxMailBytes);
            if (i > 0) joiner.AddPart(sent[i].text);
        }
        ASSERT_TRUE(joiner.Complete());
        EXPECT_TRUE(Decoded(joiner.JoinedText())->Attachments().Items(0).Data() == web[kZip].Data);
    }
}

TEST_F(GatewayTest, SendTakesTheFormTheServerNames)
{
    const std::string url = "http://www.example.org/get";
    web[url] = {url, "text/plain", "plain text"};
    // The lowercase "send" command; the reply's form follows the fetched content type.
    handler().Handle("From: " + kUser + "\r\nSubject: x\r\n\r\nsend " + url + "\r\n");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(Reply(0)->Body().Text().find("plain text"), std::string::npos);

    sent.clear();
    web[url] = {url, "image/png", SampleBytes(1000)};
    handler().Handle("From: " + kUser + "\r\nSubject: x\r\n\r\nsend " + url + "\r\n");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(PartNumberOfSubject(Reply(0)->Subject()), 1) << "a file, uuencoded by default";
}

TEST_F(GatewayTest, FailuresGetAShortReply)
{
    struct Case {
        std::string body;
        const char* reason;
    };
    // An empty content type; the 300000 bytes matter only for the SPLIT 1 case.
    web[kZip] = {kZip, "", SampleBytes(300000)};
    // For SPLIT 1 the fetch is limited to 153000 bytes (see
    // AFileTooLargeForItsPartsIsNotDownloaded), below the 300000-byte file, so the fetcher answers
    // "larger" and the reply asks for larger parts.
    const Case cases[] = {
        {"FILE http://www.example.org/missing.zip", "HTTP 404"},
        {"http://www.example.org/ and more", "unknown command"},
        {"FILE " + kZip + "\r\nSPLIT 1", "ask for larger parts"},
        {"PAGE file:///etc/passwd", "only http://"},
    };
    for (const Case& c : cases) {
        sent.clear();
        fetched.clear();
        EXPECT_EQ(handler().Handle("From: " + kUser + "\r\nSubject: x\r\n\r\n" + c.body + "\r\n").Outcome,
                  MailOutcome::Answered);
        ASSERT_EQ(sent.size(), 1u) << c.body;
        EXPECT_NE(Reply(0)->Body().Text().find(c.reason), std::string::npos) << Reply(0)->Body().Text();
        EXPECT_EQ(sent[0].to, kUser);
    }
    EXPECT_TRUE(fetched.empty()) << "a file:// URL is never handed to the fetcher";
}

TEST_F(GatewayTest, MailsThatGetNoAnswer)
{
    web[kPage] = {kPage, "text/html", "x"};
    const std::string request = "\r\n\r\nPAGE " + kPage + "\r\n";
    // Each mail must be ignored, with no fetch and no reply. The cases are: no command, automatic
    // or bulk mail, a mailer daemon or the gateway itself as sender, and From headers with
    // injected lines, spaces or quoted local parts. Also: no From, an oversized mail, list and
    // bounce markers, HTML, doubled or encoded senders, and local or own-domain addresses in any
    // case.
    const std::string cases[] = {
        "From: " + kUser + "\r\nSubject: hello\r\n\r\nJust saying hello.\r\n",
        "From: " + kUser + "\r\nAuto-Submitted: auto-replied" + request,
        "From: " + kUser + "\r\nPrecedence: bulk" + request,
        "From: MAILER-DAEMON@example.org" + request,
        "From: " + kGateway + request,
        "From: <user@example.org\r\n Bcc: victim@example.org>" + request,
        "From: user@exa mple.org" + request,
        "From: \"a b\"@example.org" + request,
        "Subject: no sender" + request,
        "From: " + kUser + "\r\nSubject: x\r\n\r\nPAGE " + kPage + "\r\n" + std::string(300000, 'x'),
        // Robots, lists and bounces.
        "From: " + kUser + "\r\nPrecedence: auto_reply" + request,
        "From: " + kUser + "\r\nX-Autoreply: yes" + request,
        "From: " + kUser + "\r\nX-Autorespond: on holiday" + request,
        "From: " + kUser + "\r\nList-Unsubscribe: <mailto:u@example.org>" + request,
        "From: " + kUser + "\r\nList-Id: <x.example.org>" + request,
        "From: " + kUser + "\r\nAuto-Submitted: =?x?q?bad?=" + request,
        "Return-Path: <>\r\nFrom: " + kUser + request,
        // HTML mail.
        "From: " + kUser + "\r\nContent-Type: text/html\r\n\r\nPAGE " + kPage + "\r\n",
        // Forged senders.
        "From: " + kUser + "\r\nFrom: victim@example.org" + request,
        "From: =?us-ascii?q?victim=40example.org?=" + request,
        "From: Someone <=?us-ascii?q?victim=40example.org?=>" + request,
        // Local addresses, and the gateway's own domain.
        "From: root@localhost" + request,
        "From: admin@mailhost" + request,
        "From: user@host.localdomain" + request,
        "From: user@printer.local" + request,
        "From: user@a.localhost" + request,
        "Return-Path: <root@localhost>\r\nFrom: " + kUser + request,
        "From: someone@quillo.example" + request,
        "From: someone@QUILLO.Example" + request,
    };
    for (const auto& mail : cases) {
        // The first 80 characters name the failing mail without printing the 300000-byte body.
        EXPECT_EQ(handler().Handle(mail).Outcome, MailOutcome::Ignored) << mail.substr(0, 80);
    }
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(fetched.empty());
}

TEST_F(GatewayTest, MaildirMovesAMailOnlyOnceItsReplyWasAccepted)
{
    web[kPage] = {kPage, "text/html", "x"};
    testutil::TempDir dir;
    const fs::path root = dir.Path();
    fs::create_directories(root / "new");
    const auto put = [&](const std::string& name, const std::string& text) {
        testutil::WriteBytes((root / "new" / name).string(), text);
    };
    // 1.a is a request and 3.c asks for a missing page, so both want a reply, the second an error
    // reply; 2.b asks for nothing.
    put("1.a", ComposedMail(kPage, SampleSettings(0, true, 60)));
    put("2.b", "From: " + kUser + "\r\n\r\nnot a request\r\n");
    put("3.c", "From: " + kUser + "\r\n\r\nPAGE http://www.example.org/missing\r\n");
    // A folder and a symbolic link among the mails must be neither answered nor moved.
    fs::create_directory(root / "new" / "4.folder");
    fs::create_symlink("/etc/passwd", root / "new" / "5.link");

    std::vector<std::string> log;
    const auto logLine = [&](const std::string& line) { log.push_back(line); };
    refuseSending = true;
    // With the relay refusing, both replies fail. A failed mail stays in new so the next run tries
    // it again, while the ignored one moves to cur with the seen flag ":2,S".
    MaildirReport report = ProcessMaildir(dir.Path(), handler(), logLine);
    EXPECT_EQ(report.Failed, 2) << "both replies refused: both mails stay";
    EXPECT_EQ(report.Ignored, 1);
    EXPECT_TRUE(fs::exists(root / "new" / "1.a"));
    EXPECT_TRUE(fs::exists(root / "new" / "3.c"));
    EXPECT_TRUE(fs::exists(root / "cur" / "2.b:2,S"));
    EXPECT_TRUE(fs::is_symlink(root / "new" / "5.link")) << "a link is left alone";

    refuseSending = false;
    // The second run finds only the two mails left in new and answers both.
    report = ProcessMaildir(dir.Path(), handler(), logLine);
    EXPECT_EQ(report.Answered, 2);
    EXPECT_EQ(report.Failed, 0);
    EXPECT_TRUE(fs::exists(root / "cur" / "1.a:2,S"));
    EXPECT_TRUE(fs::exists(root / "cur" / "3.c:2,S"));
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(GatewayTest, MaildirAnswersInTheOrderTheMailsArrived)
{
    // Names as delivery agents write them: seconds, then microseconds
    // without leading zeros, so the earlier mail sorts last by name.
    const std::string first = "http://www.example.org/first.html", second = "http://www.example.org/second.html";
    web[first] = {first, "text/html", "1"};
    web[second] = {second, "text/html", "2"};
    testutil::TempDir dir;
    const fs::path mails = fs::path(dir.Path()) / "new";
    fs::create_directories(mails);
    // The write times are set a second apart so the order by time is plain.
    const auto now = fs::file_time_type::clock::now();
    const auto put = [&](const std::string& name, const std::string& url, fs::file_time_type written) {
        testutil::WriteBytes((mails / name).string(), ComposedMail(url, SampleSettings(0, true, 60)));
        fs::last_write_time(mails / name, written);
    };
    // Sorted by name, M236672 comes before M74214; the expected fetch order follows the write
    // times instead.
    put("1700000000.M74214P9Q1.host", first, now - std::chrono::seconds(2));
    put("1700000000.M236672P9Q2.host", second, now - std::chrono::seconds(1));
    EXPECT_EQ(ProcessMaildir(dir.Path(), handler(), [](const std::string&) {}).Answered, 2);
    EXPECT_EQ(fetched, (std::vector<std::string>{first, second}));
}

TEST_F(GatewayTest, AReplyRefusedForNowIsGivenUpAfterItsAgeWithOneNotice)
{
    testutil::TempDir state;
    web[kPage] = {kPage, "text/html", "x"};
    handler().UseStateStore(std::make_shared<StateStore>(state.Path()));
    // Every mail is refused except the give-up notice, so each try of the request throws TryLater.
    refuse = [](const std::string& text) { return text.find("gave up") == std::string::npos; };
    const std::string mail = "From: " + kUser + "\r\nMessage-ID: <a@example.org>\r\n\r\nPAGE " + kPage + "\r\n";
    // The first try records when the request was first seen; the state store keeps that across
    // calls.
    EXPECT_THROW(handler().Handle(mail), TryLater);
    // One second short of GiveUpSeconds after the first try, the request is still tried again.
    now += config.State.GiveUpSeconds - 1;
    EXPECT_THROW(handler().Handle(mail), TryLater) << "not yet as old as that";
    now += 1;
    // At exactly GiveUpSeconds the handler sends the notice instead of the reply.
    EXPECT_EQ(handler().Handle(mail).Outcome, MailOutcome::Answered);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(Reply(0)->Body().Text().find("gave up"), std::string::npos);
    EXPECT_EQ(GetFieldValue(Reply(0)->Headers(), "In-Reply-To"), "<a@example.org>") << "the notice names the request";
    // The same mail again is now ignored, and nothing more is sent.
    EXPECT_EQ(handler().Handle(mail).Outcome, MailOutcome::Ignored) << "the request has ended";
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(GatewayTest, OverlappingMaildirRunsAnswerAMailOnce)
{
    testutil::TempDir dir, state;
    web[kPage] = {kPage, "text/html", "x"};
    handler().UseStateStore(std::make_shared<StateStore>(state.Path()));
    fs::create_directories(fs::path(dir.Path()) / "new");
    testutil::WriteBytes(dir.File("new/1.a"), ComposedMail(kPage, SampleSettings(0, true, 60)));
    // The first run is in the middle of its fetch while the second runs.
    std::promise<void> fetching, goOn;
    // The first run signals that it is fetching, then blocks until the second run is over. A
    // promise takes set_value only once, so this relies on a single fetch.
    beforeFetch = [&](const std::string&) {
        fetching.set_value();
        goOn.get_future().wait();
    };
    const auto quiet = [](const std::string&) {};
    std::thread first([&] { EXPECT_EQ(ProcessMaildir(dir.Path(), handler(), quiet).Answered, 1); });
    fetching.get_future().wait();
    // The second run finds the mail already claimed and reports it under no outcome.
    const MaildirReport second = ProcessMaildir(dir.Path(), handler(), quiet);
    goOn.set_value();
    first.join();
    // Zero across all three counts: the claimed mail is skipped, not ignored or failed.
    EXPECT_EQ(second.Answered + second.Ignored + second.Failed, 0) << "the mail was claimed by the first run";
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(fs::exists(dir.File("cur/1.a:2,S")));
}

TEST_F(GatewayTest, AMailClaimedByARunThatDiedIsTakenUpAfterAWhile)
{
    web[kPage] = {kPage, "text/html", "x"};
    struct Case {
        std::time_t claimedAgo;
        bool answered;
    };
    // A claim older than StaleClaimSeconds is taken up and answered; one made 10 seconds ago is
    // left to its run.
    for (const Case c : {Case{config.State.StaleClaimSeconds + 10, true}, Case{10, false}}) {
        testutil::TempDir dir;
        sent.clear();
        fs::create_directories(fs::path(dir.Path()) / "new");
        // The claim name holds the time it was made, taken from the wall clock and not from the
        // fixture's `now`.
        const std::string claim = "new/.claimed-" + std::to_string(std::time(nullptr) - c.claimedAgo) + "-1.a";
        testutil::WriteBytes(dir.File(claim), ComposedMail(kPage, SampleSettings(0, true, 60)));
        EXPECT_EQ(ProcessMaildir(dir.Path(), handler(), [](const std::string&) {}).Answered, c.answered ? 1 : 0)
            << c.claimedAgo;
        EXPECT_EQ(fs::exists(dir.File("cur/1.a:2,S")), c.answered);
        // A claim that was taken up moves to cur under the mail's own name; the fresh one stays
        // where it is.
        EXPECT_EQ(fs::exists(dir.File(claim)), !c.answered);
        EXPECT_EQ(sent.size(), c.answered ? 1u : 0u);
    }
}

TEST_F(GatewayTest, ASlowFetchHoldsUpNoOtherMail)
{
    // Two workers, set before the handler is built, so ProcessMaildir can fetch two mails at once.
    config.Workers = 2;
    const std::string slow = "http://www.example.org/slow.html";
    web[kPage] = {kPage, "text/html", "x"};
    web[slow] = {slow, "text/html", "y"};
    testutil::TempDir dir;
    fs::create_directories(fs::path(dir.Path()) / "new");
    const auto now = fs::file_time_type::clock::now();
    testutil::WriteBytes(dir.File("new/1.slow"), ComposedMail(slow, SampleSettings(0, true, 60)));
    // The slow mail is written two seconds earlier, so it is taken first.
    fs::last_write_time(dir.File("new/1.slow"), now - std::chrono::seconds(2));
    testutil::WriteBytes(dir.File("new/2.fast"), ComposedMail(kPage, SampleSettings(0, true, 60)));
    // The slow fetch ends only once the other mail's fetch began; the wait
    // is bounded so that a pass that works on one mail at a time fails
    // instead of hanging.
    std::promise<void> otherFetched;
    auto other = otherFetched.get_future();
    bool overlapped = false;
    // The slow fetch waits up to 30 seconds for the other fetch to begin, which happens only if a
    // second worker runs while the first is blocked.
    beforeFetch = [&](const std::string& url) {
        if (url == slow) overlapped = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        else otherFetched.set_value();
    };
    EXPECT_EQ(ProcessMaildir(dir.Path(), handler(), [](const std::string&) {}).Answered, 2);
    EXPECT_TRUE(overlapped);
}

// The reply goes to the envelope sender where the mail server gives it.
TEST_F(GatewayTest, TheEnvelopeSenderIsAnswered)
{
    web[kPage] = {kPage, "text/html", "x"};
    const std::string request = "\r\n\r\nPAGE " + kPage + "\r\n";
    struct Case {
        std::string mail;
        std::optional<std::string> envelope;  // the pipe's --sender
        std::string answered;                 // empty: no answer
    };
    // The first Return-Path wins over later ones, and the pipe's sender wins over Return-Path. An
    // empty or malformed envelope sender gets no answer. An encoded display name and
    // "Auto-Submitted: no" do not stop a reply. Subdomains of the gateway's domain, and names that
    // merely contain "localhost", are answered.
    const Case cases[] = {
        {"From: " + kUser + request, std::nullopt, kUser},
        {"Return-Path: <real@example.net>\r\nFrom: " + kUser + request, std::nullopt, "real@example.net"},
        {"Return-Path: <real@example.net>\r\nReturn-Path: <other@example.net>\r\nFrom: " + kUser + request,
         std::nullopt, "real@example.net"},
        {"Return-Path: <real@example.net>\r\nFrom: " + kUser + request, "pipe@example.net", "pipe@example.net"},
        {"From: " + kUser + request, "", ""},
        {"From: " + kUser + request, "bad address", ""},
        {"Return-Path: <a@b@example.net>\r\nFrom: " + kUser + request, std::nullopt, ""},
        {"From: Joe =?utf-8?q?M=C3=BCller?= <" + kUser + ">" + request, std::nullopt, kUser},
        {"From: " + kUser + "\r\nAuto-Submitted: no" + request, std::nullopt, kUser},
        {"From: x@sub.quillo.example" + request, std::nullopt, "x@sub.quillo.example"},
        {"From: x@localhost.example.org" + request, std::nullopt, "x@localhost.example.org"},
    };
    for (const Case& c : cases) {
        sent.clear();
        // The envelope goes in as the second argument; std::nullopt means the mail came with none.
        const HandledMail handled = handler().Handle(c.mail, c.envelope);
        SCOPED_TRACE(c.mail.substr(0, 60) + " / " + c.envelope.value_or("(none)") + ": " + handled.Note);
        if (c.answered.empty()) {
            EXPECT_EQ(handled.Outcome, MailOutcome::Ignored);
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].to, c.answered);
        }
    }
}

TEST_F(GatewayTest, TheOwnDomainIsAnsweredWhereItsUsersLive)
{
    web[kPage] = {kPage, "text/html", "x"};
    // Set before the first handler() call, so the handler is built with it.
    config.AnswerOwnDomain = true;
    handler().Handle("From: someone@quillo.example\r\n\r\nPAGE " + kPage + "\r\n");
    // Local addresses stay ignored even when the own domain is answered.
    handler().Handle("From: root@localhost\r\n\r\nPAGE " + kPage + "\r\n");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, "someone@quillo.example");
}

TEST_F(GatewayTest, ASenderOverALimitGetsOneNoticeADayThenNothing)
{
    web[kPage] = {kPage, "text/html", std::string(2000, 'x')};
    const std::string other = "other@example.org";
    enum Got { Reply_, Notice, Nothing };
    struct Case {
        const char* what;
        long long mails, senderBytes, allBytes, senderHour, allHour;
        std::vector<std::string> senders;  // of the requests, in turn
        std::vector<Got> got;
        Got anHourLater;  // for the first sender
    };
    const long long kMuch = 1LL << 30;
    // Before any limits are set, this request only measures the size of one reply.
    handler().Handle("From: " + kUser + "\r\n\r\nPAGE " + kPage + "\r\n");
    // One reply and a half: one reply fits under it, but two do not. With a 10000-byte reply the
    // limit is 15000, and a second reply would bring the total to 20000.
    const auto halfAgain = static_cast<long long>(sent.at(0).text.size() * 3 / 2);  // of one reply
    // In every case the first sender over a limit gets one notice and then nothing. The other
    // sender is untouched by a per-sender limit but shares the limits for all. Under "bytes of all
    // senders", after kUser's reply a second reply would pass halfAgain, so each sender gets one
    // notice. Under "three mails an hour to all", three replies are followed by a notice to each.
    const Case cases[] = {
        {"two mails a day", 2, kMuch, kMuch, kMuch, kMuch, {kUser, kUser, kUser, kUser, other},
         {Reply_, Reply_, Notice, Nothing, Reply_}, Nothing},
        {"bytes of one reply and a half", 100, halfAgain, kMuch, kMuch, kMuch, {kUser, kUser, kUser, other},
         {Reply_, Notice, Nothing, Reply_}, Nothing},
        {"bytes of all senders", 100, kMuch, halfAgain, kMuch, kMuch, {kUser, other, kUser, other},
         {Reply_, Notice, Notice, Nothing}, Nothing},
        {"two mails an hour", 100, kMuch, kMuch, 2, kMuch, {kUser, kUser, kUser, kUser, other},
         {Reply_, Reply_, Notice, Nothing, Reply_}, Reply_},
        {"three mails an hour to all", 100, kMuch, kMuch, kMuch, 3, {kUser, other, kUser, other, kUser},
         {Reply_, Reply_, Reply_, Notice, Notice}, Reply_},
    };
    int n = 0;
    const auto request = [&](const std::string& sender) {
        sent.clear();
        handler().Handle("From: " + sender + "\r\nMessage-ID: <" + std::to_string(++n) + "@example.org>\r\n\r\nPAGE " +
                         kPage + "\r\n");
        if (sent.empty()) return Nothing;
        EXPECT_EQ(sent[0].to, sender);
        // A reply whose body mentions "limit" is taken as a notice.
        return Reply(0)->Body().Text().find("limit") != std::string::npos ? Notice : Reply_;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir state;
        config.Limits.MaxMailsPerSenderPerDay = c.mails;
        config.Limits.MaxBytesPerSenderPerDay = c.senderBytes;
        config.Limits.MaxBytesPerDay = c.allBytes;
        config.Limits.MaxMailsPerSenderPerHour = c.senderHour;
        config.Limits.MaxMailsPerHour = c.allHour;
        // The handler is rebuilt so the new limits apply, with a fresh state folder for each case.
        handler_.reset();
        handler().UseStateStore(std::make_shared<StateStore>(state.Path()));
        now = 1699920000 + 3600;  // one in the morning (UTC): the next hour is the same day
        for (std::size_t i = 0; i < c.senders.size(); ++i) EXPECT_EQ(request(c.senders[i]), c.got[i]) << i;
        // An hour later the per-hour limits allow a reply again, while the day limits hold until
        // the next day.
        now += 3600;
        EXPECT_EQ(request(c.senders[0]), c.anHourLater) << "an hour later";
        now += 24 * 3600;
        EXPECT_EQ(request(kUser), Reply_) << "a new day";
    }
}

// The limits hold before the work: a sender told of a limit, or with
// nothing left to fetch, gets no fetch at all, and a fetch never brings
// more than the day leaves.
TEST_F(GatewayTest, LimitsHoldBeforeTheFetch)
{
    const std::string other = "other@example.org";
    web[kPage] = {kPage, "text/html", std::string(2000, 'x')};
    web[kZip] = {kZip, "application/zip", SampleBytes(100000)};
    enum Got { Reply_, Notice, Nothing };
    struct Case {
        const char* what;
        std::function<void(GatewayLimits&)> set;
        std::vector<std::pair<std::string, std::string>> requests;  // sender, URL
        std::vector<Got> got;
        std::size_t fetches;
    };
    // First case: the 100000-byte file is fetched once; its reply would pass the 50000 bytes, so a
    // notice follows and later requests fetch nothing. Second: two 2000-byte fetches use up 4000,
    // the third request gets a notice without a fetch, and the other sender's fetch makes three.
    // Third: the shared 4000 are spent by one fetch each. Fourth: after 2000 of 3000 bytes, the
    // second fetch may bring only 1000.
    const Case cases[] = {
        {"a file too large for the sender's bytes is fetched once",
         [](GatewayLimits& l) { l.MaxBytesPerSenderPerDay = 50000; },
         {{kUser, kZip}, {kUser, kZip}, {kUser, kZip}, {kUser, kZip}, {kUser, kZip}},
         {Notice, Nothing, Nothing, Nothing, Nothing}, 1},
        {"the sender's fetched bytes", [](GatewayLimits& l) { l.MaxFetchBytesPerSenderPerDay = 4000; },
         {{kUser, kPage}, {kUser, kPage}, {kUser, kPage}, {kUser, kPage}, {other, kPage}},
         {Reply_, Reply_, Notice, Nothing, Reply_}, 3},
        {"the fetched bytes of all", [](GatewayLimits& l) { l.MaxFetchBytesPerDay = 4000; },
         {{kUser, kPage}, {other, kPage}, {kUser, kPage}, {other, kPage}}, {Reply_, Reply_, Notice, Notice}, 2},
        {"what the day leaves is all a fetch may bring", [](GatewayLimits& l) { l.MaxFetchBytesPerSenderPerDay = 3000; },
         {{kUser, kPage}, {kUser, kPage}}, {Reply_, Reply_}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Limits go back to their defaults before each case sets one of them, and UseState
        // rebuilds the handler with them.
        config.Limits = GatewayLimits{};
        c.set(config.Limits);
        UseState();
        fetched.clear();
        fetchLimits.clear();
        for (std::size_t i = 0; i < c.requests.size(); ++i) {
            sent.clear();
            PageRequest(c.requests[i].first, c.requests[i].second);
            // A body with "has reached" is a notice; any other mail, error replies included,
            // counts as a reply.
            const Got got = sent.empty() ? Nothing
                            : Reply(0)->Body().Text().find("has reached") != std::string::npos ? Notice : Reply_;
            EXPECT_EQ(got, c.got[i]) << i << (sent.empty() ? "" : Reply(0)->Body().Text());
        }
        EXPECT_EQ(fetched.size(), c.fetches);
    }
    // The last case: the second fetch could bring no more than the 1000 bytes left.
    ASSERT_EQ(fetchLimits.size(), 2u);
    // 3000 minus the first page's 2000 bytes leaves 1000; the 2000-byte page is larger, so the
    // fake fetcher returns "larger" and the reply says so.
    EXPECT_EQ(fetchLimits[1], 1000u);
    EXPECT_NE(Reply(0)->Body().Text().find("larger than the 1000 bytes the gateway may still fetch for this address"),
              std::string::npos);
}

// A file whose reply would need more parts than the gateway sends is
// refused by its length, before its data comes.
TEST_F(GatewayTest, AFileTooLargeForItsPartsIsNotDownloaded)
{
    web[kZip] = {kZip, "application/zip", SampleBytes(300000)};
    struct Case {
        const char* body;
        std::size_t maxBytes;  // the fetch's limit
        bool refused;
    };
    // The limit is 200 times the lines a part holds times 45 bytes a line. For SPLIT 1, 1024/63+1
    // is 17 lines and 200*17*45 is 153000, below the 300000-byte file, so it is refused. For SPLIT
    // 60 it is 200*976*45, that is 8784000. A PAGE request is limited by MaxBytes alone.
    const Case cases[] = {
        {"FILE http://www.example.org/tool.zip\r\nSPLIT 1", 200 * (1024 / 63 + 1) * 45, true},
        {"FILE http://www.example.org/tool.zip\r\nSPLIT 60", 200 * (60 * 1024 / 63 + 1) * 45, false},
        {"PAGE http://www.example.org/tool.zip", config.Limits.MaxBytes, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        sent.clear();
        fetchLimits.clear();
        handler().Handle("From: " + kUser + "\r\n\r\n" + c.body + "\r\n");
        ASSERT_EQ(fetchLimits.size(), 1u);
        EXPECT_EQ(fetchLimits[0], c.maxBytes);
        // Refused or not, some mail comes back for each request.
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(Reply(0)->Body().Text().find("ask for larger parts") != std::string::npos, c.refused);
    }
}

// Notices count against a cap of their own, and name the limit hit.
TEST_F(GatewayTest, NoticesAreCappedAndNameTheLimit)
{
    web[kPage] = {kPage, "text/html", "x"};
    struct Case {
        const char* what;
        std::function<void(GatewayLimits&)> set;
        bool forged;              // a new sender for every request, else always kUser
        int requests;
        int replies, notices;     // of all mails sent
        const char* names;        // what the notices say
    };
    // With forged senders, two replies come, then three notices within MaxNoticesPerHour, and
    // nothing for the last three requests. With MaxNoticesPerHour at 0, no notice is sent at all.
    const Case cases[] = {
        {"forged senders past the overall hour", [](GatewayLimits& l) { l.MaxMailsPerHour = 2; l.MaxNoticesPerHour = 3; },
         true, 8, 2, 3, "its limit of 2 mails an hour for all its users; requests sent before the end of this hour"},
        {"a sender past its hour", [](GatewayLimits& l) { l.MaxMailsPerSenderPerHour = 1; }, false, 3, 1, 1,
         "this address has reached the gateway's limit of 1 mails an hour; requests sent before the end of this hour"},
        {"a sender past its day", [](GatewayLimits& l) { l.MaxMailsPerSenderPerDay = 1; }, false, 3, 1, 1,
         "this address has reached the gateway's limit of 1 mails a day; requests sent before midnight"},
        {"no notices at all", [](GatewayLimits& l) { l.MaxMailsPerHour = 1; l.MaxNoticesPerHour = 0; }, true, 4, 1, 0,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        config.Limits = GatewayLimits{};
        c.set(config.Limits);
        UseState();
        sent.clear();
        for (int i = 0; i < c.requests; ++i)
            PageRequest(c.forged ? "forged" + std::to_string(i) + "@example.net" : kUser);
        int replies = 0, notices = 0;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            const std::string body = Reply(i)->Body().Text();
            // Mails without "has reached" count as replies; every notice must contain the wording
            // for its case.
            if (body.find("has reached") == std::string::npos) {
                ++replies;
                continue;
            }
            ++notices;
            EXPECT_NE(body.find(c.names), std::string::npos) << body;
        }
        EXPECT_EQ(replies, c.replies);
        EXPECT_EQ(notices, c.notices);
    }
}

// Copies of one request handled at once are answered once: the others
// wait for a later try, which finds the request answered.
TEST_F(GatewayTest, CopiesOfARequestAtOnceAreAnsweredOnce)
{
    web[kPage] = {kPage, "text/html", "x"};
    UseState();
    // All copies share one Message-ID and one sender, so the handler sees one request.
    const std::string mail = "From: " + kUser + "\r\nMessage-ID: <same@example.org>\r\n\r\nPAGE " + kPage + "\r\n";
    constexpr int kCopies = 5;
    std::atomic<int> done{0};
    // The first fetch waits (at most a while) until every other copy is through.
    beforeFetch = [&](const std::string&) {
        // Waits at most 1000 times 10 ms, ten seconds, until four copies are done; those copies
        // find the request in progress and throw TryLater.
        for (int i = 0; i < 1000 && done < kCopies - 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    std::atomic<int> answered{0}, later{0};
    std::vector<std::thread> copies;
    for (int i = 0; i < kCopies; ++i)
        copies.emplace_back([&] {
            try {
                if (handler().Handle(mail).Outcome == MailOutcome::Answered) ++answered;
            } catch (const TryLater&) {
                ++later;
            }
            // Counted after the outcome, whether the copy was answered or told to try later.
            ++done;
        });
    for (auto& copy : copies) copy.join();
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(later, kCopies - 1);
    EXPECT_EQ(sent.size(), 1u);
    // A later try of the same request is recognised and not answered again.
    EXPECT_EQ(handler().Handle(mail).Note, "answered before");
}

// Requests refused by a limit leave nothing in the state folder; only a
// sender that is told gets a record.
TEST_F(GatewayTest, RefusedRequestsLeaveNoRecords)
{
    web[kPage] = {kPage, "text/html", "x"};
    config.Limits.MaxMailsPerHour = 1;
    config.Limits.MaxNoticesPerHour = 2;
    UseState();
    // The first request is answered and the next two use up the two notices; the records made by
    // then are counted.
    PageRequest(kUser);
    PageRequest("forged0@example.net");
    PageRequest("forged1@example.net");
    const std::size_t files = StateFiles();
    // The 48 further forged senders are past both the hour limit and the notice cap; they get
    // nothing and add no file.
    for (int i = 2; i < 50; ++i) PageRequest("forged" + std::to_string(i) + "@example.net");
    EXPECT_EQ(sent.size(), 3u) << "one reply, two notices";
    EXPECT_EQ(StateFiles(), files);
}

TEST(GatewayStateStore, PrunesNowAndThenWithinABound)
{
    testutil::TempDir folder;
    const StateStore store(folder.Path());
    // Writes an empty record, then sets its write time that many hours back.
    const auto age = [&](const std::string& name, int hours) {
        store.WriteRecord(name, {});
        fs::last_write_time(folder.File(name), fs::file_time_type::clock::now() - std::chrono::hours(hours));
    };
    age("request-old", 100);
    // Six records aged 10 down to 5 hours, all within 48 hours.
    for (int i = 0; i < 6; ++i) age("request-" + std::to_string(i), 10 - i);
    // Records older than 48 hours go, at most 4 records stay, so the oldest two of the six go, and
    // a pass is due only 300 seconds after the last.
    EXPECT_TRUE(store.PruneIfDue(48 * 3600, 4, 300));
    EXPECT_FALSE(fs::exists(folder.File("request-old"))) << "too old";
    for (int i = 0; i < 6; ++i) EXPECT_EQ(fs::exists(folder.File("request-" + std::to_string(i))), i >= 2) << i;

    age("request-old", 100);
    EXPECT_FALSE(store.PruneIfDue(48 * 3600, 4, 300)) << "within the interval no pass is made";
    EXPECT_TRUE(fs::exists(folder.File("request-old")));
    // The store notes its last pass in ".pruned"; moving that 301 seconds back makes the next pass
    // due.
    fs::last_write_time(folder.File(".pruned"), fs::file_time_type::clock::now() - std::chrono::seconds(301));
    EXPECT_TRUE(store.PruneIfDue(48 * 3600, 4, 300));
    EXPECT_FALSE(fs::exists(folder.File("request-old")));
}

// Requests are recorded under SHA-256 keys; one recorded by an earlier
// version under its old key goes on under that key: its kept parts are
// sent, with the Message-IDs they had.
TEST_F(GatewayTest, ARequestUnderAnOldKeyGoesOn)
{
    web[kPage] = {kPage, "text/html", "x"};
    UseState();
    const std::string mail = "From: " + kUser + "\r\nMessage-ID: <old@example.org>\r\n\r\nPAGE " + kPage + "\r\n";
    // The key of the earlier scheme, built from the same text as the new key: "id", the sender and
    // the Message-ID, one per line.
    const std::string oldKey = LegacyStateKey("id\n" + kUser + "\n<old@example.org>");
    const StateStore store(StateFolder());
    StateRecord record;
    // A record of a request split in two parts, one already taken, with the second part kept as
    // text.
    record.SetNumber("first", now);
    record.SetNumber("parts", 2);
    record.SetNumber("taken", 1);
    record.SetNumber("counted", 1);
    store.WriteRecord("request-" + oldKey, record);
    // The kept part's Message-ID is made from the old key, so the part goes out with the id it
    // had.
    store.WriteText("request-" + oldKey + ".part-2", "Message-ID: <" + oldKey + ".2@quillo.example>\r\n\r\nkept\r\n");
    EXPECT_EQ(handler().Handle(mail).Outcome, MailOutcome::Answered);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].text.find("kept"), std::string::npos);
    // The kept part is sent as stored; nothing is fetched.
    EXPECT_TRUE(fetched.empty());
    EXPECT_EQ(handler().Handle(mail).Note, "answered before");

    PageRequest(kUser);
    const std::string newKey = StateKey("id\n" + kUser + "\n<1@example.org>");
    // 64 characters, the hex length of a SHA-256 digest.
    EXPECT_EQ(newKey.size(), 64u);
    EXPECT_TRUE(fs::exists(fs::path(StateFolder()) / ("request-" + newKey)));
}

// A sender's limits count its mailbox: tags and spellings share them.
TEST_F(GatewayTest, TaggedAddressesShareTheirMailboxsLimits)
{
    struct Case {
        const char* address;
        const char* delimiters;
        const char* mailbox;
    };
    // The local part is cut at its first delimiter and the address lowercased. A delimiter at the
    // very start, one in the domain, or an empty delimiter set leaves the address as it is, apart
    // from case.
    const Case cases[] = {
        {"ann+news@Example.ORG", "+", "ann@example.org"},
        {"Ann@example.org", "+", "ann@example.org"},
        {"ann+a+b@example.org", "+", "ann@example.org"},
        {"ann-news@example.org", "+", "ann-news@example.org"},
        {"ann-news@example.org", "+-", "ann@example.org"},
        {"ann+news@example.org", "", "ann+news@example.org"},
        {"+news@example.org", "+", "+news@example.org"},
        {"ann@ex+ample.org", "+", "ann@ex+ample.org"},
    };
    for (const Case& c : cases) EXPECT_EQ(SenderMailbox(c.address, c.delimiters), c.mailbox) << c.address;

    web[kPage] = {kPage, "text/html", "x"};
    config.Limits.MaxMailsPerSenderPerDay = 1;
    UseState();
    // Three spellings of one mailbox against a limit of one mail a day: a reply, a notice, then
    // nothing.
    for (const char* sender : {"victim+1@example.org", "victim+2@EXAMPLE.org", "Victim@example.org"})
        PageRequest(sender);
    ASSERT_EQ(sent.size(), 2u) << "one reply and one notice";
    EXPECT_NE(Reply(1)->Body().Text().find("has reached"), std::string::npos);
}

// Every mail sent for a request names it: its parts, an error reply and
// the notices; an id that is not plainly one is not repeated.
TEST_F(GatewayTest, RepliesNameTheRequest)
{
    web[kZip] = {kZip, "application/zip", SampleBytes(150000)};
    // A mail names the request when both In-Reply-To and References equal the request's id.
    const auto named = [&](const std::string& text, const std::string& id) {
        const auto reply = Decoded(text);
        return GetFieldValue(reply->Headers(), "In-Reply-To") == id && GetFieldValue(reply->Headers(), "References") == id;
    };
    const auto request = [&](const std::string& id, const std::string& body) {
        sent.clear();
        handler().Handle("From: " + kUser + "\r\nMessage-ID: " + id + "\r\n\r\n" + body + "\r\n");
    };
    request("<parts@example.org>", "FILE " + kZip);
    ASSERT_EQ(sent.size(), 4u);
    for (const Sent& s : sent) EXPECT_TRUE(named(s.text, "<parts@example.org>"));
    request("<error@example.org>", "FILE http://www.example.org/missing");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(named(sent[0].text, "<error@example.org>"));

    web[kPage] = {kPage, "text/html", "x"};
    // Set before UseState rebuilds the handler, so it applies to the requests that follow.
    config.Limits.MaxMailsPerSenderPerDay = 1;
    UseState();
    request("<first@example.org>", "PAGE " + kPage);
    request("<notice@example.org>", "PAGE " + kPage);
    // Only the notice is sent for the second request.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(Reply(0)->Body().Text().find("has reached"), std::string::npos);
    EXPECT_TRUE(named(sent[0].text, "<notice@example.org>"));

    // Ids without angle brackets, with spaces, two ids, two at signs, comments, empty parts,
    // overlong ones, line breaks or quotes: none is echoed.
    const std::string hostile[] = {
        "a@example.org", "<a b@example.org>", "<a@example.org> <b@example.org>", "<a@b@example.org>",
        "(x) <a@example.org>", "<@example.org>", "<a@>", "<" + std::string(250, 'a') + "@example.org>",
        "<a@example.org\r\nBcc: victim@example.org>", "<a\"b@example.org>",
    };
    for (const std::string& id : hostile) EXPECT_EQ(EchoedMessageId(id), "") << id;
    EXPECT_EQ(EchoedMessageId("<a.b+c=d@[mail].example.org>"), "") << "no domain literals";
    // A dotted, hyphenated id in angle brackets with a plain domain is echoed as it is.
    EXPECT_EQ(EchoedMessageId("<1700000000.42.x-y@mail.example.org>"), "<1700000000.42.x-y@mail.example.org>");
}

// With Require=authenticated a request is answered only as its mail server
// vouches for it; the others cost no fetch and no count of anyone's limits.
TEST_F(GatewayTest, OnlySendersTheMailServerVouchesForAreAnswered)
{
    web[kPage] = {kPage, "text/html", "x"};
    config.Senders.Require = SenderRequirement::Authenticated;
    config.Senders.AuthServId = "mx.quillo.example";
    config.Limits.MaxMailsPerSenderPerDay = 1;
    UseState();
    const std::string request = "From: " + kUser + "\r\nMessage-ID: <1@example.org>\r\n\r\nPAGE " + kPage + "\r\n";
    // A dkim=fail from this server beside a dkim=pass for the same domain is enough to ignore the
    // mail, and the note quotes the failing result.
    const HandledMail forged =
        handler().Handle("Authentication-Results: mx.quillo.example; dkim=fail header.d=example.org\r\n"
                         "Authentication-Results: mx.quillo.example; dkim=pass header.d=example.org\r\n" + request);
    EXPECT_EQ(forged.Outcome, MailOutcome::Ignored);
    EXPECT_EQ(forged.Sender, kUser) << "the log names whom";
    EXPECT_NE(forged.Note.find("not vouched for by mx.quillo.example as example.org: dkim=fail"), std::string::npos)
        << forged.Note;
    EXPECT_TRUE(fetched.empty());
    // The ignored mail left no record, so the one-mail-a-day limit is still unused for the next
    // request.
    EXPECT_EQ(StateFiles(), 0u) << "nothing counted";

    // An SPF pass for the sender's own address counts as vouching. The mail is answered, not
    // stopped by the one-a-day limit, because the forged mail was not counted.
    const HandledMail vouched =
        handler().Handle("Authentication-Results: mx.quillo.example; spf=pass smtp.mailfrom=" + kUser + "\r\n" + request);
    EXPECT_EQ(vouched.Outcome, MailOutcome::Answered) << vouched.Note;
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, kUser);
}
