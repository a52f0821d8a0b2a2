#include "requests/list_writer.h"

#include "base/platform.h"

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
        pending_[name] = std::move(content);
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    changed_.notify_all();
}

std::vector<std::pair<std::string, std::string>> ListFileWriter::Wait()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pending_.empty() && !writing_; });
    std::vector<std::pair<std::string, std::string>> failures(failures_.begin(), failures_.end());
    failures_.clear();
    return failures;
}

// Takes one file at a time; stops only when nothing is left to write.
void ListFileWriter::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) return;
        auto job = pending_.extract(pending_.begin());
        writing_ = true;
        lock.unlock();
        std::string failure;
        try {
            platform::ReplaceFileContent(job.key(), job.mapped());
        } catch (const std::exception& e) {
            failure = e.what();
        }
        lock.lock();
        writing_ = false;
        if (failure.empty()) failures_.erase(job.key());
        else failures_[job.key()] = failure;
        changed_.notify_all();
    }
}
