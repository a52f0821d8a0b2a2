// Writes the list files on a thread of its own during a queue flush: each
// file is made safe on disk before it replaces the old one, which takes
// milliseconds that the next mail need not wait for. A journal is appended
// to instead, through a file kept open until the next Wait.
#pragma once

#include "base/platform.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class ListFileWriter {
public:
    ListFileWriter() = default;
    // Writes what is still pending, then stops the thread.
    ~ListFileWriter();
    ListFileWriter(const ListFileWriter&) = delete;
    ListFileWriter& operator=(const ListFileWriter&) = delete;

    // Hands in a file's whole new content. A newer content of the same file
    // replaces one not yet written: the file only ever goes forward.
    void Write(const std::string& name, std::string content);
    // Hands in records to append to a journal; records not yet written go
    // in one write with these. A file is either written whole or appended
    // to, never both.
    void Append(const std::string& name, const std::string& records);
    // Returns when every file handed in is written, with the files whose
    // last write since the last call failed, as (name, reason): a file that
    // a later write brought up to date is no failure. Closes the journals.
    std::vector<std::pair<std::string, std::string>> Wait();

private:
    struct Job {
        std::string content;
        bool append = false;
    };

    void Run();
    void Do(const std::string& name, const Job& job);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Job> pending_;
    std::map<std::string, std::unique_ptr<platform::JournalFile>> journals_;  // the writer's own
    bool writing_ = false;
    bool stopping_ = false;
    std::map<std::string, std::string> failures_;
    std::thread thread_;  // started by the first Write
};
