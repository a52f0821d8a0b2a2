/*
 * A single worker thread takes mails from a queue guarded by one mutex and one condition variable.
 * Every wait, in Add, Drain, Run and the destructor, checks its own condition again after each
 * notify_all.
 */
#include "replies/mail_hand_off.h"

MailHandOff::MailHandOff(Handler handler) : handler_(std::move(handler)), thread_([this] { Run(); }) {}

MailHandOff::~MailHandOff()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void MailHandOff::Add(std::string mail)
{
    std::unique_lock lock(mutex_);
    // A mail is let in whenever no bytes are counted, so one larger than kMostWaitingBytes waits
    // for every mail before it to be handled, but not forever.
    changed_.wait(lock, [&] { return waitingBytes_ == 0 || waitingBytes_ + mail.size() <= kMostWaitingBytes; });
    waitingBytes_ += mail.size();
    waiting_.push_back(std::move(mail));
    lock.unlock();
    changed_.notify_all();
}

void MailHandOff::Drain()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.empty() && !handling_; });
}

void MailHandOff::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        // An empty queue here means stopping_ is set and everything was handled, so the
        // destructor's join returns only after every queued mail is handled.
        if (waiting_.empty()) return;
        std::string mail = std::move(waiting_.front());
        waiting_.pop_front();
        handling_ = true;
        lock.unlock();
        const std::size_t size = mail.size();
        handler_(std::move(mail));
        lock.lock();
        // The bytes count as waiting until handled: no more than the bound
        // are held, the one in hand included.
        waitingBytes_ -= size;
        handling_ = false;
        changed_.notify_all();
    }
}
