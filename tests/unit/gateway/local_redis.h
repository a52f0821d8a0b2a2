// A redis-server of the test's own: its configuration, port and folder in
// a temporary folder, stopped by its PID when the test ends.
#pragma once

#include "testutil.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

// Declared so that posix_spawnp can hand redis-server this process's environment, and with it the
// PATH that is searched for the program name.
extern char** environ;

namespace gatewaytest {

// A port nothing listens on now (the kernel's choice, closed again).
inline int FreePort()
{
    // The port field stays zero from the value-initialised address, so bind lets the kernel pick a
    // port; getsockname reads back the pick, and the socket is closed before redis-server binds
    // the same number.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

inline bool Connects(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

class LocalRedis {
public:
    // folder_ is declared before port_, so the temporary folder exists before the port is chosen
    // and the configuration is written into it.
    explicit LocalRedis(const std::string& password = {}) : port_(FreePort())
    {
        const std::string conf = folder_.File("redis.conf");
        // With "daemonize no" the spawned process is the server itself, so pid_ is the one the
        // destructor signals; "save" empty and "appendonly no" keep nothing on disk; requirepass
        // is written only for a non-empty password.
        std::ofstream(conf) << "port " << port_ << "\nbind 127.0.0.1\ndir " << folder_.Path()
                            << "\ndaemonize no\nsave \"\"\nappendonly no\nlogfile " << folder_.File("redis.log") << "\n"
                            << (password.empty() ? "" : "requirepass " + password + "\n");
        std::string program = "redis-server";
        char* argv[] = {program.data(), const_cast<char*>(conf.c_str()), nullptr};
        if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv, environ) != 0)
            throw std::runtime_error("redis-server cannot be started");
        // Polls at most 200 times, 25 ms apart, about 5 s; a server that never listens ends the
        // wait without an exception, and the test's first command then fails.
        for (int i = 0; i < 200 && !Connects(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ~LocalRedis()
    {
        // SIGTERM stops the server and waitpid reaps it, so no child outlives the object and the
        // folder is removed only after the server is gone.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    // Copies are deleted because each copy would signal and wait for the same PID in its
    // destructor.
    LocalRedis(const LocalRedis&) = delete;
    LocalRedis& operator=(const LocalRedis&) = delete;

    int Port() const { return port_; }

private:
    testutil::TempDir folder_;
    int port_;
    pid_t pid_ = -1;
};

}  // namespace gatewaytest
