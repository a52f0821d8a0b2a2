// quillo-gateway itself with one mail on standard input, as a mail server's
// pipe delivery runs it: what it reads, whom it answers, how it exits.
#include "testutil.h"
#include "unit/gateway/gateway_program.h"
#include "unit/gateway/gateway_test_util.h"
#include "unit/gateway/local_server.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace gatewaytest;

TEST(GatewayPipeMode, ExitCodesSendersAndLongInput)
{
    const std::string request = "From: " + kUser + "\r\nSubject: x\r\n\r\nPAGE http://127.0.0.1:1/\r\n";
    struct Case {
        const char* what;
        std::vector<std::string> rules;
        std::vector<std::string> args;
        std::string mail;
        int exitCode;
        std::string answered;  // the recipient of the one mail the relay took; empty: none
    };
    const Case cases[] = {
        {"answered", {}, {}, request, 0, kUser},
        {"the sender the mail server names", {}, {"--sender", "envelope@example.net"}, request, 0,
         "envelope@example.net"},
        {"a bounce", {}, {"--sender", ""}, request, 0, ""},
        {"refused for now", {"data:1:451"}, {}, request, 75, ""},
        {"refused for good", {"rcpt:550"}, {}, request, 0, ""},
        {"a mail far over MaxRequestBytes is read to its end", {}, {}, request + std::string(8 << 20, 'x'), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir received, work;
        std::vector<std::string> relayArgs = {"smtp", received.Path()};
        relayArgs.insert(relayArgs.end(), c.rules.begin(), c.rules.end());
        LocalServer relay(relayArgs);
        ASSERT_GT(relay.Port(), 0);
        testutil::WriteBytes(work.File("gateway.ini"),
                             "[Smtp]\nPort=" + std::to_string(relay.Port()) + "\n[Limits]\nMaxRequestBytes=65536\n");
        std::vector<std::string> args = {"--config", work.File("gateway.ini"), "--state", work.File("state")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun run = RunGateway(args, c.mail);
        EXPECT_TRUE(run.wroteAll);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.out, "") << "a pipe's standard output may go back to the mail server";
        if (c.answered.empty()) {
            EXPECT_FALSE(std::filesystem::exists(received.File("1.eml")));
        } else {
            EXPECT_EQ(testutil::ReadBytes(received.File("1.rcpt")), kGateway + "\n" + c.answered + "\n");
        }
    }
}
