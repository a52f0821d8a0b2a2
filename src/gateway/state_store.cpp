/*
 * Keeps small named files in one folder, turning each name into a path only after IsStoreName
 * accepts it. Writes go to a fresh temporary file in the same folder, which is flushed to disk and
 * then renamed over the target. Locked serialises read-and-write-back sequences with flock on
 * ".lock". PruneIfDue removes aged files and caps how many remain, at most once per interval,
 * using a stamp file. StateKey and LegacyStateKey turn any text into a name part.
 */
#include "gateway/state_store.h"

#include "base/sha256.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool IsStoreName(const std::string& name)
{
    // A leading "." is refused, so no caller name can reach ".lock", ".pruned", the ".tmp-" files,
    // "." or "..".
    if (name.empty() || name.size() > 200 || name[0] == '.') return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
    return true;
}

// A file descriptor that closes itself.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        // A failed open gives -1, which is never closed.
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

bool WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        // A zero-byte write counts as failure, so the loop cannot spin forever.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename makes it visible under the target name.
    return fsync(fd) == 0;
}

std::string TemporaryName()
{
    static std::atomic<unsigned> counter{0};
    // The process id plus a per-process atomic counter keeps names distinct across processes and
    // threads; the leading "." keeps them outside the names callers may use.
    return ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

StateStore::StateStore(std::string folder) : folder_(std::move(folder))
{
    std::error_code ec;
    fs::create_directories(folder_, ec);
    // The error from create_directories is ignored: an existing folder passes, and only the final
    // check decides.
    if (!fs::is_directory(folder_)) throw std::runtime_error("cannot make the state folder " + folder_);
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace, ec);
}

std::string StateStore::Path(const std::string& name) const
{
    if (!IsStoreName(name)) throw std::invalid_argument("bad state name " + name);
    return (fs::path(folder_) / name).string();
}

void StateStore::Locked(const std::function<void()>& work) const
{
    // Each call opens the lock file itself: flock then excludes other
    // threads of this process as well as other processes.
    const Descriptor lock(open((fs::path(folder_) / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // The lock is released when the descriptor closes on leaving this method, including when
    // `work` throws.
    if (lock.Get() < 0 || flock(lock.Get(), LOCK_EX) != 0)
        throw std::runtime_error("cannot lock the state folder " + folder_);
    work();
}

std::optional<std::string> StateStore::ReadText(const std::string& name) const
{
    // O_NOFOLLOW makes a symbolic link at the name fail to open, which reads as missing.
    const Descriptor file(open(Path(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.Get() < 0) return std::nullopt;
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = read(file.Get(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    // A read error returns nothing rather than part of the text.
    if (n < 0) return std::nullopt;
    return text;
}

StateRecord StateStore::ReadRecord(const std::string& name) const
{
    const Descriptor file(open(Path(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.Get() < 0) return {};
    // One byte more than a record may have shows that it is too long.
    std::string text(kMaxStateRecordBytes + 1, '\0');
    std::size_t got = 0;
    ssize_t n;
    // The loop stops after 65537 bytes, however large the file is; a read error ends it with the
    // bytes read so far.
    while (got < text.size() && (n = read(file.Get(), text.data() + got, text.size() - got)) > 0)
        got += static_cast<std::size_t>(n);
    text.resize(got);
    return ParseStateRecord(text);
}

void StateStore::WriteText(const std::string& name, const std::string& text) const
{
    const std::string target = Path(name);
    const std::string temporary = (fs::path(folder_) / TemporaryName()).string();
    bool ok;
    {
        // O_EXCL refuses to reuse a temporary file that already exists.
        const Descriptor file(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ok = file.Get() >= 0 && WriteAll(file.Get(), text);
    }
    // On any failure the temporary file is removed, and the old target stays as it was.
    if (!ok || rename(temporary.c_str(), target.c_str()) != 0) {
        unlink(temporary.c_str());
        throw std::runtime_error("cannot write " + target);
    }
}

void StateStore::WriteRecord(const std::string& name, const StateRecord& record) const
{
    WriteText(name, FormatStateRecord(record));
}

// The unlink result is ignored, so removing a missing name does nothing.
void StateStore::Remove(const std::string& name) const { unlink(Path(name).c_str()); }

namespace {

constexpr const char* kPruneStamp = ".pruned";

struct StoredFile {
    fs::file_time_type Written;
    fs::path Path;
};

// Whether the last pass is `interval` or more ago; when it is, this
// process takes the pass and stamps the time at once.
bool TakePrunePass(const fs::path& stamp, std::time_t interval)
{
    struct stat info {};
    // For example, with an interval of 3600 and a stamp touched 1000 seconds ago, no pass is
    // taken; a missing stamp always allows one.
    if (stat(stamp.c_str(), &info) == 0 && std::time(nullptr) - info.st_mtime < interval) return false;
    const Descriptor file(open(stamp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    // Passing nullptr to futimens sets the stamp's times to now; O_CREAT creates the stamp on the
    // first pass.
    return file.Get() >= 0 && futimens(file.Get(), nullptr) == 0;
}

}  // namespace

bool StateStore::PruneIfDue(std::time_t seconds, std::size_t maxFiles, std::time_t interval) const
{
    if (!TakePrunePass(fs::path(folder_) / kPruneStamp, interval)) return false;
    const auto limit = fs::file_time_type::clock::now() - std::chrono::seconds(seconds);
    std::vector<StoredFile> kept;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
        const std::string name = entry.path().filename().string();
        if (name == ".lock" || name == kPruneStamp || entry.is_symlink() || !entry.is_regular_file()) continue;
        std::error_code timeError;
        const auto written = entry.last_write_time(timeError);
        // A file whose time cannot be read is neither removed nor counted against maxFiles.
        if (timeError) continue;
        if (written < limit) fs::remove(entry.path(), timeError);
        else kept.push_back({written, entry.path()});
    }
    if (kept.size() > maxFiles) {
        // For example, with 120 files kept and maxFiles 100, the cut falls at index 20;
        // nth_element places the 20 oldest before it, and those are removed.
        const auto cut = kept.begin() + static_cast<std::ptrdiff_t>(kept.size() - maxFiles);
        std::nth_element(kept.begin(), cut, kept.end(),
                         [](const StoredFile& a, const StoredFile& b) { return a.Written < b.Written; });
        for (auto it = kept.begin(); it != cut; ++it) fs::remove(it->Path, ec);
    }
    return true;
}

std::string StateKey(const std::string& text)
{
    Sha256 hash;
    hash.Add(text);
    // The name part is 64 lower-case hex digits.
    return HexDigest(hash.Finish());
}

std::string LegacyStateKey(const std::string& text)
{
    // Two FNV-1a style hashes of 64 bits with different starts and factors.
    std::uint64_t a = 0xcbf29ce484222325ULL, b = 0x84222325cbf29ce4ULL;
    for (const unsigned char c : text) {
        a = (a ^ c) * 0x100000001b3ULL;
        b = (b ^ c) * 0x9e3779b97f4a7c15ULL;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string key;
    // Each hash gives 16 hex digits, highest nibble first (shift 60 down to 0), a before b: 32
    // digits in all.
    for (const std::uint64_t h : {a, b})
        for (int shift = 60; shift >= 0; shift -= 4) key += kHex[(h >> shift) & 15];
    return key;
}
