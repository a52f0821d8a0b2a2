#include "incoming/spilled_files.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>

#include "base/platform.h"

namespace {

constexpr std::string_view kWorkPrefix = "~decoding-", kWorkSuffix = ".tmp";

// The folders looked over in this run. Each is looked over before the
// run's first work file there, so a work file found then was left by a run
// that ended before it could remove its own.
struct SweptFolders {
    std::mutex mutex;
    std::set<std::string> folders;
};

SweptFolders& Swept()
{
    static SweptFolders swept;
    return swept;
}

}  // namespace

bool IsDecodingWorkFileName(std::string_view name)
{
    if (!name.starts_with(kWorkPrefix) || !name.ends_with(kWorkSuffix)) return false;
    const std::string_view number = name.substr(kWorkPrefix.size(), name.size() - kWorkPrefix.size() - kWorkSuffix.size());
    return !number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

SpilledFiles::SpilledFiles(std::string folder) : folder_(std::move(folder)) {}

// Once a run for each folder, before its first work file.
void SpilledFiles::RemoveLeftovers()
{
    const std::string prefix = platform::FolderPrefix(folder_);
    SweptFolders& swept = Swept();
    const std::lock_guard lock(swept.mutex);
    if (!swept.folders.insert(prefix).second) return;
    try {
        for (const std::string& name : platform::FilesInFolder(folder_))
            if (IsDecodingWorkFileName(name)) platform::RemoveFile(prefix + name);
    } catch (const std::exception&) {
        // Litter that cannot be looked at is no reason to fail a decoding.
    }
}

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
    RemoveLeftovers();
    file = std::make_unique<WorkFile>();
    // A name no decoded file takes (see DownloadNames); not free if a file
    // of it is there already.
    for (int n = static_cast<int>(files_.size());; ++n) {
        file->path = platform::FolderPrefix(folder_) + std::string(kWorkPrefix) + std::to_string(n) +
                     std::string(kWorkSuffix);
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
