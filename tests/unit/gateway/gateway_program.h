// quillo-gateway itself run by a test: its arguments, its standard input,
// and what it wrote to standard output and standard error.
#pragma once

#include "testutil.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

extern char** environ;

namespace gatewaytest {

struct ProgramRun {
    int exitCode = -1;
    bool wroteAll = false;  // the whole input went into the pipe
    std::string out, err;
};

// Runs the gateway with `args`, writes `input` to its standard input and
// closes it.
inline ProgramRun RunGateway(std::vector<std::string> args, const std::string& input = {})
{
    std::signal(SIGPIPE, SIG_IGN);
    testutil::TempDir outputs;
    const std::string out = outputs.File("out"), err = outputs.File("err");
    int in[2];
    if (pipe(in) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    args.insert(args.begin(), QUILLO_GATEWAY_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    ProgramRun run;
    if (spawned != 0) {
        close(in[1]);
        return run;
    }
    std::size_t done = 0;
    while (done < input.size()) {
        const ssize_t n = write(in[1], input.data() + done, input.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    run.wroteAll = done == input.size();
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = testutil::ReadBytes(out);
    run.err = testutil::ReadBytes(err);
    return run;
}

}  // namespace gatewaytest
