/*
 * Runs pipelines of Redis commands over one non-blocking TCP socket that Run opens when it is
 * first needed and opens again after a failure. Connect refuses to try within kRetrySeconds of the
 * last failure. Open resolves the address, tries each result until one connects, and sends AUTH
 * and SELECT when they are configured. Exchange writes the whole pipeline, then feeds received
 * bytes to a RedisReplyReader until there is one reply per command. Connecting and each exchange
 * have their own deadline from timeoutMs_, and any failure in Run closes the socket and sets
 * failedAt_.
 */
#include "gateway/redis_connection.h"

#include "gateway/shared_state.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` until `deadline`; false on a timeout.
bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        // The time left is worked out again on each pass, so a poll cut short by a signal retries
        // with only what remains; under 1 ms left rounds down to 0 and counts as a timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, static_cast<int>(left));
        if (n > 0) return true;
        // A return of 0 is poll's own timeout: the next pass finds no time left and returns false.
        if (n < 0 && errno != EINTR) return false;
    }
}

int ConnectTo(const addrinfo& info, Clock::time_point deadline)
{
    // Non-blocking from the start, so neither connect nor the later send and recv can block past a
    // deadline.
    const int fd = socket(info.ai_family, info.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, info.ai_protocol);
    if (fd < 0) return -1;
    // A non-blocking connect normally fails with EINPROGRESS; the socket turns writable once the
    // attempt ends, whether it worked or not.
    if (connect(fd, info.ai_addr, info.ai_addrlen) != 0 &&
        (errno != EINPROGRESS || !WaitFor(fd, POLLOUT, deadline))) {
        close(fd);
        return -1;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // A refused connection also makes the socket writable, so SO_ERROR decides whether the connect
    // succeeded.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        close(fd);
        return -1;
    }
    const int one = 1;
    // Turns off Nagle's delay so a small pipeline goes out at once; a failure here is ignored.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

RedisConnection::RedisConnection(RedisAddress address, std::string password, int timeoutMs)
    : address_(std::move(address)), password_(std::move(password)), timeoutMs_(timeoutMs)
{
}

RedisConnection::~RedisConnection() { Close(); }

void RedisConnection::Close()
{
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
}

void RedisConnection::Connect()
{
    // A Maildir run with Redis away does not wait out a connection for
    // each of its mails: they all wait for the next run.
    if (failedAt_ && Clock::now() - *failedAt_ < std::chrono::seconds(kRetrySeconds))
        throw StateUnavailable("the Redis server could not be reached a moment ago");
    failedAt_.reset();
    try {
        Open();
    } catch (const StateUnavailable&) {
        failedAt_ = Clock::now();
        throw;
    }
}

void RedisConnection::Open()
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string where = address_.Host + ":" + std::to_string(address_.Port);
    if (getaddrinfo(address_.Host.c_str(), std::to_string(address_.Port).c_str(), &hints, &found) != 0)
        throw StateUnavailable("the Redis server " + where + " cannot be found");
    // The addresses share the one deadline, so a slow first address can leave no time for the
    // rest.
    for (const addrinfo* info = found; info && socket_ < 0; info = info->ai_next) socket_ = ConnectTo(*info, deadline);
    freeaddrinfo(found);
    if (socket_ < 0) throw StateUnavailable("the Redis server " + where + " cannot be reached");
    std::vector<std::vector<std::string>> hello;
    if (!password_.empty()) hello.push_back({"AUTH", password_});
    if (address_.Database != 0) hello.push_back({"SELECT", std::to_string(address_.Database)});
    // Run does not reconnect here because socket_ is already set; an error reply to AUTH or SELECT
    // closes the socket, so no half-prepared connection stays open.
    if (!hello.empty()) Run(hello);
}

std::vector<RedisValue> RedisConnection::Run(const std::vector<std::vector<std::string>>& commands)
{
    // Within the retry pause, Connect throws without trying.
    if (socket_ < 0) Connect();
    std::string text;
    for (const auto& command : commands) text += FormatRedisCommand(command);
    try {
        std::vector<RedisValue> replies = Exchange(text, commands.size());
        for (const RedisValue& reply : replies)
            if (reply.Type == RedisValue::Kind::Error) throw StateUnavailable("the Redis server answered " + reply.Text.substr(0, 200));
        return replies;
    } catch (const std::exception& e) {
        // What follows on this connection cannot be matched to its commands.
        Close();
        failedAt_ = Clock::now();
        throw StateUnavailable(e.what());
    }
}

std::vector<RedisValue> RedisConnection::Exchange(const std::string& text, std::size_t replies)
{
    // One deadline covers sending the pipeline and reading all of its replies.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
    for (std::size_t sent = 0; sent < text.size();) {
        // MSG_NOSIGNAL makes a peer that has closed give an error instead of SIGPIPE.
        const ssize_t n = send(socket_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR) throw StateUnavailable("the Redis server closed the connection");
        else if (!WaitFor(socket_, POLLOUT, deadline)) throw StateUnavailable("the Redis server does not answer");
    }
    // Counted once per pipeline, however many commands it holds.
    ++roundTrips_;
    RedisReplyReader reader;
    std::vector<RedisValue> values;
    char buffer[16384];
    while (values.size() < replies) {
        // One recv can bring several replies, so the reader is emptied before waiting for more
        // bytes.
        if (auto value = reader.Next()) {
            values.push_back(std::move(*value));
            continue;
        }
        if (!WaitFor(socket_, POLLIN, deadline)) throw StateUnavailable("the Redis server does not answer");
        const ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
        if (n == 0) throw StateUnavailable("the Redis server closed the connection");
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            throw StateUnavailable(std::string("the Redis server cannot be read: ") + std::strerror(errno));
        }
        reader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    return values;
}
