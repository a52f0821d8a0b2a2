// quillo-gateway itself with one mail on standard input, as a mail server's
// pipe delivery runs it: what it reads, whom it answers, how it exits.
#include "testutil.h"
#include "unit/gateway/gateway_test_util.h"
#include "unit/gateway/local_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <csignal>
#include <filesystem>
#include <thread>

using namespace gatewaytest;

namespace {

struct PipeRun {
    int exitCode = -1;
    bool wroteAll = false;  // the whole mail went into the pipe
};

// Runs the gateway with `args`, writes `mail` to its standard input and
// closes it.
PipeRun RunGateway(std::vector<std::string> args, const std::string& mail)
{
    std::signal(SIGPIPE, SIG_IGN);
    int in[2];
    if (pipe(in) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    args.insert(args.begin(), QUILLO_GATEWAY_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    PipeRun run;
    if (spawned != 0) return run;
    std::size_t done = 0;
    while (done < mail.size()) {
        const ssize_t n = write(in[1], mail.data() + done, mail.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    run.wroteAll = done == mail.size();
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace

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
        const PipeRun run = RunGateway(args, c.mail);
        EXPECT_TRUE(run.wroteAll);
        EXPECT_EQ(run.exitCode, c.exitCode);
        if (c.answered.empty()) {
            EXPECT_FALSE(std::filesystem::exists(received.File("1.eml")));
        } else {
            EXPECT_EQ(testutil::ReadBytes(received.File("1.rcpt")), kGateway + "\n" + c.answered + "\n");
        }
    }
}
