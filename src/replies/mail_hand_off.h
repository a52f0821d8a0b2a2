// Hands fetched mails to their handler on a thread of its own, in the order
// they came, so that the next mail is received while the last one is
// stored. The mails waiting are bounded in bytes: a large one waits until
// the ones before it are handled.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class MailHandOff {
public:
    using Handler = std::function<void(std::string mail)>;
    static constexpr std::size_t kMostWaitingBytes = 1u << 20;

    // `handler` must not raise; it runs on the hand-off's thread only.
    explicit MailHandOff(Handler handler);
    // Handles what waits, then ends the thread.
    ~MailHandOff();
    MailHandOff(const MailHandOff&) = delete;
    MailHandOff& operator=(const MailHandOff&) = delete;

    // Queues the mail; waits while too many bytes wait already.
    void Add(std::string mail);
    // Returns when every mail added is handled.
    void Drain();

private:
    void Run();

    Handler handler_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> waiting_;
    std::size_t waitingBytes_ = 0;
    bool handling_ = false;
    bool stopping_ = false;
    std::thread thread_;
};
