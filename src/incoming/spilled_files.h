// Work files for the bytes of large decoded files: a joined file of any
// size is decoded with a piece of it in memory at a time. Each file's work
// file lies in the folder it is saved into, so that saving it is a rename;
// the work files not saved are removed, and those a run that ended before
// its time left behind are removed by the next run's first decoding there.
#pragma once

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "mail/message.h"

// "~decoding-12.tmp": a work file's name, which no decoded file is given.
bool IsDecodingWorkFileName(std::string_view name);

class SpilledFiles : public TmsDataSpill {
public:
    explicit SpilledFiles(std::string folder);
    ~SpilledFiles() override;
    SpilledFiles(const SpilledFiles&) = delete;
    SpilledFiles& operator=(const SpilledFiles&) = delete;

    // Appends the bytes to the item's work file and empties them. Throws
    // std::runtime_error when they cannot be written.
    void Spill(const TmsAttItem& item, std::string& bytes) override;
    // Removes the item's work file: a later item may be given its address.
    void Drop(const TmsAttItem& item) override;
    // Saves the item's file as `path`, its work file's bytes and then the
    // ones it holds; false when it has no work file. Throws on failure.
    bool Save(const TmsAttItem& item, const std::string& path);

private:
    struct WorkFile {
        std::string path;
        std::ofstream out;
    };
    WorkFile& FileOf(const TmsAttItem& item);
    void RemoveLeftovers();
    static void Remove(WorkFile& file);

    std::string folder_;
    std::map<const TmsAttItem*, std::unique_ptr<WorkFile>> files_;
};
