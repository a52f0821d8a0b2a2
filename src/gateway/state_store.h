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
    // Removes the files not written for `seconds`: old requests and senders.
    void RemoveOlderThan(std::time_t seconds) const;

private:
    std::string Path(const std::string& name) const;

    std::string folder_;
};

// A file name part for any text (a sender, a Message-ID): 32 hex digits.
// Not secret: it only has to be stable across runs and versions and spread
// different texts apart.
std::string StateKey(const std::string& text);
