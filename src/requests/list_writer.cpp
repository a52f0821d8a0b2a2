/*
 * One background thread writes the list files. Write and Append fill pending_ and order_ under one
 * mutex and start the thread on first use. Run takes the name at the front of order_, performs its
 * job with the lock released, and records the outcome. Wait blocks until nothing is pending or in
 * flight.
 */
#include "requests/list_writer.h"

#include <exception>

ListFileWriter::~ListFileWriter()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ListFileWriter::Write(const std::string& name, std::string content)
{
    {
        std::lock_guard lock(mutex_);
        // Overwriting the entry also clears a pending append flag, so a file never mixes both
        // kinds of job.
        pending_[name] = Job{std::move(content), false};
        MoveToEnd(name);
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    changed_.notify_all();
}

void ListFileWriter::Append(const std::string& name, const std::string& records)
{
    {
        std::lock_guard lock(mutex_);
        if (!pending_.contains(name)) order_.push_back(name);
        Job& job = pending_[name];
        job.append = true;
        job.content += records;
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    changed_.notify_all();
}

std::vector<std::pair<std::string, std::string>> ListFileWriter::Wait()
{
    std::unique_lock lock(mutex_);
    // writing_ is needed too: Run takes a job out of pending_ before it is written.
    changed_.wait(lock, [this] { return pending_.empty() && !writing_; });
    journals_.clear();
    std::vector<std::pair<std::string, std::string>> failures(failures_.begin(), failures_.end());
    failures_.clear();
    return failures;
}

void ListFileWriter::MoveToEnd(const std::string& name)
{
    std::erase(order_, name);
    order_.push_back(name);
}

// Takes one file at a time, first in first out; stops only when nothing is left to write.
void ListFileWriter::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) return;
        // The extracted node keeps its name and content valid once the lock is released.
        auto job = pending_.extract(order_.front());
        order_.pop_front();
        writing_ = true;
        lock.unlock();
        std::string failure;
        try {
            Do(job.key(), job.mapped());
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (OnWritten) OnWritten(job.key());
        lock.lock();
        writing_ = false;
        if (failure.empty()) failures_.erase(job.key());
        else failures_[job.key()] = failure;
        changed_.notify_all();
    }
}

// On the writer's thread, the lock not held.
void ListFileWriter::Do(const std::string& name, const Job& job)
{
    if (!job.append) {
        platform::ReplaceFileContent(name, job.content);
        return;
    }
    // journals_ is used here without the lock; Wait clears it only once no job is in flight.
    auto& journal = journals_[name];
    if (!journal) journal = std::make_unique<platform::JournalFile>(name);
    journal->Append(job.content);
}
