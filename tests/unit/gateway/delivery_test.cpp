// Replies through a relay that refuses: for now or for good, at the
// sender or at one part. Against the scripted relay of local_servers.py.
#include "gateway/gateway.h"
#include "gateway/maildir.h"
#include "gateway/smtp_sender.h"
#include "testutil.h"
#include "unit/gateway/gateway_test_util.h"
#include "unit/gateway/local_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using namespace gatewaytest;
namespace fs = std::filesystem;

namespace {

// The fetcher answers this URL with 3000 sample bytes. The request below asks for SPLIT 1, and
// every case expects the result as five parts.
const std::string kUrl = "http://www.example.org/five.bin";

std::string MessageIdOf(const std::string& text)
{
    return GetFieldValue(Decoded(text)->Headers(), "Message-ID");
}

// The mails the relay took, by file number.
std::vector<std::string> Arrived(const testutil::TempDir& folder)
{
    std::vector<std::string> texts;
    // Counting stops at the first missing number, so files after a gap are not counted.
    for (int n = 1; fs::exists(folder.File(std::to_string(n) + ".eml")); ++n)
        texts.push_back(testutil::ReadBytes(folder.File(std::to_string(n) + ".eml")));
    return texts;
}

}  // namespace

TEST(GatewayDelivery, PartsTheRelayTookAreNotSentAgain)
{
    InitNetwork();
    struct Case {
        const char* what;
        std::vector<std::string> rules;
        bool keptForLater;       // after the first run
        std::size_t arrivedFirst;
        std::size_t arrivedAll;  // after a second run
    };
    // Each rule string goes to the scripted relay after its output folder, and the case name tells
    // what that rule makes it refuse.
    const Case cases[] = {
        {"part 4 of 5 refused for now, once", {"data:4:451"}, true, 3, 5},
        {"the sender refused for good", {"rcpt:550"}, false, 0, 0},
        {"part 2 refused for good", {"data:2:554"}, false, 1, 1},
        {"every part taken", {}, false, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir received, maildir, state;
        std::vector<std::string> args = {"smtp", received.Path()};
        args.insert(args.end(), c.rules.begin(), c.rules.end());
        LocalServer relay(args);
        // A port above zero means the relay started.
        ASSERT_GT(relay.Port(), 0);

        GatewayConfig config;
        config.Smtp.Port = relay.Port();
        config.Smtp.TimeoutSeconds = 20;
        // The fetcher must run only once across both runs, so fetches counts its calls.
        int fetches = 0;
        RequestHandler handler(
            config,
            [&](const std::string& url, std::size_t) {
                ++fetches;
                return FetchResult{true, "", {url, "application/octet-stream", SampleBytes(3000)}};
            },
            [&](const std::string& from, const std::string& to, const std::string& text) {
                SendMailText(config.Smtp, from, to, text);
            });
        // The second ProcessMaildir is expected to resend kept parts from this store without
        // fetching again.
        handler.UseStateStore(std::make_shared<StateStore>(state.Path()));
        const fs::path root = maildir.Path();
        fs::create_directories(root / "new");
        testutil::WriteBytes((root / "new" / "1.a").string(),
                             "From: " + kUser + "\r\nMessage-ID: <r1@example.org>\r\n\r\nFILE " + kUrl + "\r\nSPLIT 1\r\n");
        const auto quiet = [](const std::string&) {};

        // A refusal for now leaves the mail in new and counts it as failed. A refusal for good, or
        // full success, moves it to cur marked :2,S.
        const MaildirReport first = ProcessMaildir(maildir.Path(), handler, quiet);
        EXPECT_EQ(first.Failed, c.keptForLater ? 1 : 0);
        EXPECT_EQ(fs::exists(root / "new" / "1.a"), c.keptForLater);
        EXPECT_EQ(fs::exists(root / "cur" / "1.a:2,S"), !c.keptForLater) << "a refusal for good ends the request";
        EXPECT_EQ(Arrived(received).size(), c.arrivedFirst);

        // In the first case this run sends parts 4 and 5, giving 3 + 2 = 5.
        ProcessMaildir(maildir.Path(), handler, quiet);
        const std::vector<std::string> arrived = Arrived(received);
        ASSERT_EQ(arrived.size(), c.arrivedAll);
        EXPECT_TRUE(fs::exists(root / "cur" / "1.a:2,S"));
        EXPECT_EQ(fetches, 1) << "a later try sends the kept texts";
        std::set<std::string> ids;
        for (std::size_t i = 0; i < arrived.size(); ++i) {
            const auto mail = Decoded(arrived[i]);
            // Files arrive in part order, so the i-th carries "[i+1 of 5] ", which is 9 characters
            // long, like "[1 of 5] ".
            EXPECT_EQ(mail->Subject().substr(0, 9), "[" + std::to_string(i + 1) + " of 5] ");
            ids.insert(MessageIdOf(arrived[i]));
        }
        EXPECT_EQ(ids.size(), arrived.size()) << "each part has a Message-ID of its own";
        if (c.keptForLater) {
            // The relay kept the refused attempt as refused-4.eml. Its Message-ID must equal that
            // of the fourth mail that arrived.
            EXPECT_EQ(MessageIdOf(testutil::ReadBytes(received.File("refused-4.eml"))), MessageIdOf(arrived[3]))
                << "the part sent again is the same mail";
        }
    }
}
