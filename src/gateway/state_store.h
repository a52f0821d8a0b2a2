// The gateway's memory between runs: a folder of small files, one per
// record or kept text. Every write goes to a temporary file that is then
// renamed over the old one, so a crash leaves the old file or the new one,
// never half of one. Changes that read a record and write it back run under
// the store's lock, which holds between threads and between processes.
#pragma once

#include "gateway/state_record.h"

#include <ctime>
#include <functional>
#include <optional>
#include <string>

class StateStore {
public:
    // Creates the folder (readable by its owner only) when it is missing;
    // throws std::runtime_error when it cannot.
    explicit StateStore(std::string folder);

    const std::string& Folder() const { return folder_; }

    // Runs `work` while holding the store's lock.
    void Locked(const std::function<void()>& work) const;

    // Names are of lower-case letters, digits, "." and "-"; others throw
    // std::invalid_argument.
    StateRecord ReadRecord(const std::string& name) const;
    void WriteRecord(const std::string& name, const StateRecord& record) const;
    std::optional<std::string> ReadText(const std::string& name) const;
    // Throws std::runtime_error when the text cannot be written.
    void WriteText(const std::string& name, const std::string& text) const;
    void Remove(const std::string& name) const;
    // Removes the files not written for `seconds` (old requests and
    // senders), then, while more than `maxFiles` are left, the oldest.
    // Runs at most once in `interval` seconds for all processes, so that
    // a start does not pass over a large folder each time: a time stamp
    // file records the last pass. Returns whether it ran.
    bool PruneIfDue(std::time_t seconds, std::size_t maxFiles, std::time_t interval) const;

private:
    std::string Path(const std::string& name) const;

    std::string folder_;
};

// A file name part for any text (a sender, a Message-ID): its SHA-256 in
// 64 hex digits, which no sender can make two texts share.
std::string StateKey(const std::string& text);
// The key of earlier versions (32 hex digits), for records written
// before the change; they age out with the others.
std::string LegacyStateKey(const std::string& text);
