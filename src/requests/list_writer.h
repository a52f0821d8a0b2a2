// Writes the list files on a thread of its own during a queue flush: each
// file is made safe on disk before it replaces the old one, which takes
// milliseconds that the next mail need not wait for. A journal is appended
// to instead, through a file kept open until the next Wait.
#pragma once

#include "base/platform.h"

#include <condition_variable>
#include <deque>
#include <functional>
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

    // Files reach the disk in the order they were handed in: a list never
    // gets there before the journal record handed in before it.
    //
    // Hands in a file's whole new content. A newer content of the same file
    // replaces one not yet written and takes its place at the end of the
    // line: the file only ever goes forward, and never early.
    void Write(const std::string& name, std::string content);
    // Hands in records to append to a journal; records not yet written go
    // in one write with these, in the place of the first (a journal ahead
    // of its lists is harmless). A file is either written whole or appended
    // to, never both.
    void Append(const std::string& name, const std::string& records);
    // Returns when every file handed in is written, with the files whose
    // last write since the last call failed, as (name, reason): a file that
    // a later write brought up to date is no failure. Closes the journals.
    std::vector<std::pair<std::string, std::string>> Wait();

    // Called on the writer's thread after each file, before the next is
    // taken; set it before the first file is handed in.
    std::function<void(const std::string& name)> OnWritten;

private:
    struct Job {
        std::string content;
        bool append = false;
    };

    void Run();
    // Puts the file's pending job last in the line, or first there.
    void MoveToEnd(const std::string& name);
    void Do(const std::string& name, const Job& job);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Job> pending_;
    std::deque<std::string> order_;  // the names of pending_, first in first
    std::map<std::string, std::unique_ptr<platform::JournalFile>> journals_;  // the writer's own
    bool writing_ = false;
    bool stopping_ = false;
    std::map<std::string, std::string> failures_;
    std::thread thread_;  // started by the first Write
};
