// One of the servers of local_servers.py, started for a test; it ends
// when this object closes its standard input.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

// Declared so posix_spawn can give local_servers.py the test's environment.
extern char** environ;

namespace gatewaytest {

class LocalServer {
public:
    // The child's standard input and output become the two pipes; the child is read for its first
    // line, the port it listens on, before the constructor returns.
    explicit LocalServer(std::vector<std::string> args)
    {
        int in[2], out[2];
        // When a pipe cannot be made, the object keeps port_ 0, pid_ -1 and stdin_ -1, so a test's
        // ASSERT_GT(Port(), 0) stops it and the destructor does nothing.
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The child closes the parent's ends of both pipes; otherwise its own copy of the write
        // end would keep its standard input open after this object closes stdin_, and it would not
        // see end of input.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // posix_spawn does not search PATH, so the interpreter is named by its full path, followed
        // by the script and then the caller's arguments.
        args.insert(args.begin(), {"/usr/bin/python3", QUILLO_SOURCE_DIR "/tests/unit/gateway/local_servers.py"});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        // Byte by byte up to the first newline or end of output; a child that fails to start gives
        // an empty line, and atoi of "" is 0.
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        port_ = std::atoi(line.c_str());
    }
    ~LocalServer()
    {
        // Closing standard input is what ends the server; waitpid then waits for it to exit so
        // that no child is left behind.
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

}  // namespace gatewaytest
