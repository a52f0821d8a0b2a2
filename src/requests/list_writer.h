// Writes the list files on a thread of its own during a queue flush: each
// file is made safe on disk before it replaces the old one, which takes
// milliseconds that the next mail need not wait for.
#pragma once

#include <condition_variable>
#include <map>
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
    // Returns when every file handed in is written, with the files whose
    // last write since the last call failed, as (name, reason): a file that
    // a later write brought up to date is no failure.
    std::vector<std::pair<std::string, std::string>> Wait();

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::string> pending_;
    bool writing_ = false;
    bool stopping_ = false;
    std::map<std::string, std::string> failures_;
    std::thread thread_;  // started by the first Write
};
