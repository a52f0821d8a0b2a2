#include "incoming/spilled_files.h"

#include <stdexcept>

#include "base/platform.h"

SpilledFiles::SpilledFiles(std::string folder) : folder_(std::move(folder)) {}

SpilledFiles::~SpilledFiles()
{
    for (auto& [item, file] : files_) Remove(*file);
}

void SpilledFiles::Remove(WorkFile& file)
{
    file.out.close();
    platform::RemoveFile(file.path);
}

void SpilledFiles::Drop(const TmsAttItem& item)
{
    const auto found = files_.find(&item);
    if (found == files_.end()) return;
    Remove(*found->second);
    files_.erase(found);
}

SpilledFiles::WorkFile& SpilledFiles::FileOf(const TmsAttItem& item)
{
    std::unique_ptr<WorkFile>& file = files_[&item];
    if (file) return *file;
    platform::CreateFolder(folder_);
    file = std::make_unique<WorkFile>();
    // A name no decoded file takes: names are made safe before saving,
    // and this one is not free if a file of it is there already.
    for (int n = static_cast<int>(files_.size());; ++n) {
        file->path = platform::FolderPrefix(folder_) + "~decoding-" + std::to_string(n) + ".tmp";
        if (!platform::FileExists(file->path)) break;
    }
    file->out.open(file->path, std::ios::binary | std::ios::trunc);
    if (!file->out) {
        const std::string path = file->path;
        files_.erase(&item);
        throw std::runtime_error("Cannot create file \"" + path + "\"");
    }
    return *file;
}

void SpilledFiles::Spill(const TmsAttItem& item, std::string& bytes)
{
    WorkFile& file = FileOf(item);
    file.out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file.out) throw std::runtime_error("Cannot write \"" + file.path + "\"");
    bytes.clear();
}

bool SpilledFiles::Save(const TmsAttItem& item, const std::string& path)
{
    const auto found = files_.find(&item);
    if (found == files_.end()) return false;
    WorkFile& file = *found->second;
    const std::string& rest = item.Data();
    file.out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
    file.out.close();
    if (!file.out) throw std::runtime_error("Cannot write \"" + file.path + "\"");
    platform::RenameFile(file.path, path);
    files_.erase(found);
    return true;
}
