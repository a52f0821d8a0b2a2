// quillo-gateway itself with one mail on standard input, as a mail server's
// pipe delivery runs it: what it reads, whom it answers, how it exits.
#include "testutil.h"
#include "unit/gateway/gateway_program.h"
#include "unit/gateway/gateway_test_util.h"
#include "unit/gateway/local_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

// Without --state or [State] Folder a mail on standard input still has its
// limits: the state goes to the folder systemd names, else to the built-in
// one; a folder that cannot be made keeps the mail waiting, with the reason.
TEST(GatewayPipeMode, LimitsHoldWithoutAStateFolderOption)
{
    testutil::TempDir received, work;
    LocalServer relay({"smtp", received.Path()});
    ASSERT_GT(relay.Port(), 0);
    testutil::WriteBytes(work.File("gateway.ini"), "[Smtp]\nPort=" + std::to_string(relay.Port()) +
                                                       "\n[Limits]\nMaxMailsPerSenderPerDay=1\n");
    const std::vector<std::string> args = {"--config", work.File("gateway.ini")};
    const auto request = [&](int n) {
        return "From: " + kUser + "\r\nMessage-ID: <" + std::to_string(n) + "@example.org>\r\n\r\nPAGE http://127.0.0.1:1/\r\n";
    };
    struct Unset {
        ~Unset() { unsetenv("STATE_DIRECTORY"); }
    } unset;

    setenv("STATE_DIRECTORY", work.File("state").c_str(), 1);
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(RunGateway(args, request(n)).exitCode, 0) << n;
    EXPECT_TRUE(std::filesystem::exists(received.File("2.eml"))) << "a reply, then a notice";
    EXPECT_NE(testutil::ReadBytes(received.File("2.eml")).find("has reached"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(received.File("3.eml"))) << "then nothing";
    const ProgramRun check = RunGateway({"--config", work.File("gateway.ini"), "--check-config"});
    EXPECT_NE(check.out.find("keeps its state in " + work.File("state") + " (STATE_DIRECTORY)"), std::string::npos)
        << check.out;

    setenv("STATE_DIRECTORY", work.File("gateway.ini/state").c_str(), 1);
    const ProgramRun failed = RunGateway(args, request(4));
    EXPECT_EQ(failed.exitCode, 75);
    EXPECT_NE(failed.err.find("cannot make the state folder " + work.File("gateway.ini/state")), std::string::npos)
        << failed.err;

    unsetenv("STATE_DIRECTORY");
    const ProgramRun builtIn = RunGateway({"--config", work.File("gateway.ini"), "--check-config"});
    EXPECT_NE(builtIn.out.find("keeps its state in /var/lib/quillo-gateway/state (built in)"), std::string::npos)
        << builtIn.out;
}
