// A scripted SMTP server on 127.0.0.1 for the Windows tests: a thread that
// accepts one connection, plays its replies in order and stops by itself.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace testsmtp {

// A socket bound to a free loopback port (Winsock started by the caller).
inline SOCKET BindLoopback(std::uint16_t& port)
{
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int length = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    return s;
}

class ScriptedServer {
public:
    // A reply closes the connection instead of answering.
    static constexpr const char* kClose = "<close>";

    // script[0] is the greeting, each further entry answers one command (the
    // lines of the data do not count; the "." that ends them does). An entry
    // may hold several lines joined by CR LF; an empty entry answers nothing.
    // QUIT is answered by the next entry when one is left, else "221 bye",
    // and the connection then ends. The script is played to `connections`
    // clients in turn; the server stops by itself after `lifetimeMs` too.
    explicit ScriptedServer(std::vector<std::string> script, DWORD lifetimeMs = 15000, int connections = 1)
        : script_(std::move(script)), deadline_(GetTickCount() + lifetimeMs), connections_(connections)
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = BindLoopback(port_);
        ::listen(listener_, 1);
        thread_ = std::thread([this] { Run(); });
    }

    ~ScriptedServer()
    {
        Join();
        closesocket(listener_);
        WSACleanup();
    }

    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Waits for the server to stop; then the records below are complete.
    void Join()
    {
        if (thread_.joinable()) thread_.join();
    }
    // The command lines received, "." included, data lines excluded.
    const std::vector<std::string>& Commands()
    {
        Join();
        return commands_;
    }
    // The data lines, each with CR LF, as received (dots not undone).
    const std::string& Data()
    {
        Join();
        return data_;
    }
    // The blocks as each read took them: what a client sent in one write.
    const std::vector<std::string>& Reads()
    {
        Join();
        return reads_;
    }
    // The connections accepted.
    int Accepted()
    {
        Join();
        return accepted_;
    }

private:
    bool Readable(SOCKET s) const
    {
        const long left = static_cast<long>(deadline_ - GetTickCount());
        if (left <= 0) return false;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval wait{left / 1000, (left % 1000) * 1000};
        return select(0, &set, nullptr, nullptr, &wait) > 0;
    }

    // Reads a block at a time: one select and one recv per byte made a large
    // mail crawl under Wine.
    bool ReadLine(SOCKET s, std::string& line)
    {
        for (;;) {
            const auto lf = pending_.find('\n');
            if (lf != std::string::npos) {
                line = pending_.substr(0, lf);
                pending_.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return true;
            }
            if (!Readable(s)) return false;
            char block[4096];
            const int n = ::recv(s, block, sizeof block, 0);
            if (n <= 0) return false;
            pending_.append(block, n);
            reads_.emplace_back(block, n);
        }
    }

    static void SendText(SOCKET s, const std::string& text)
    {
        ::send(s, text.data(), static_cast<int>(text.size()), 0);
    }

    // Sends the next scripted reply; false when it says to close.
    bool Reply(SOCKET s)
    {
        if (next_ >= script_.size()) return true;
        const std::string& reply = script_[next_++];
        if (reply == kClose) return false;
        // A reply may end in the close marker: it is sent, then the line goes.
        const bool closes = reply.ends_with(kClose);
        const std::string text = reply.substr(0, reply.size() - (closes ? std::strlen(kClose) : 0));
        if (!text.empty()) SendText(s, text + (closes ? "" : "\r\n"));
        return !closes;
    }

    void Run()
    {
        for (int i = 0; i < connections_; ++i) {
            if (!Readable(listener_)) return;
            const SOCKET s = ::accept(listener_, nullptr, nullptr);
            if (s == INVALID_SOCKET) return;
            ++accepted_;
            // Replies go out as they are played, as a real server's do.
            const BOOL noDelay = TRUE;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
            next_ = 0;
            pending_.clear();
            Play(s);
            closesocket(s);
        }
    }

    void Play(SOCKET s)
    {
        if (!Reply(s)) return;
        bool inData = false;
        std::string line;
        while (ReadLine(s, line)) {
            if (inData && line != ".") {
                data_ += line + "\r\n";
                continue;
            }
            commands_.push_back(line);
            if (line == "QUIT") {
                SendText(s, (next_ < script_.size() ? script_[next_] : "221 bye") + "\r\n");
                return;
            }
            inData = line == "DATA" && next_ < script_.size() && script_[next_].rfind("354", 0) == 0;
            if (!Reply(s)) return;
        }
    }

    std::vector<std::string> script_;
    DWORD deadline_;
    SOCKET listener_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
    int connections_;
    std::size_t next_ = 0;
    std::string pending_;  // received, not yet read as lines
    std::vector<std::string> commands_;
    std::string data_;
    std::vector<std::string> reads_;
    int accepted_ = 0;
    std::thread thread_;
};

// A loopback port where nothing listens.
inline std::uint16_t UnusedPort()
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    std::uint16_t port = 0;
    closesocket(BindLoopback(port));
    WSACleanup();
    return port;
}

}  // namespace testsmtp
