/*
 * POSIX versions of the platform services, each made of descriptor, stat or directory-stream
 * calls. Failures become std::runtime_error through Fail, which appends strerror(errno), so errno
 * must still hold the failing call's code when Fail runs. Handles kept in void* members carry a
 * descriptor cast through intptr_t and read back by Descriptor.
 */
#include "base/platform.h"

#include "base/scope_guard.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void WriteAll(int fd, std::string_view content, const std::string& name)
{
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        // write may take fewer bytes than asked or be interrupted by a signal; the loop goes on
        // from where it stopped until every byte is out.
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("Cannot write " + name);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

int Descriptor(void* handle)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

}  // namespace

bool ReadFileShared(const std::string& name, std::string& content)
{
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file counts as absent; any other open failure raises.
        if (errno == ENOENT) return false;
        Fail("Cannot open file " + name);
    }
    content.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            Fail("Cannot read " + name);
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

void ReplaceFileContent(const std::string& name, const std::string& content, Durability durability)
{
    std::string temp = name + ".XXXXXX";
    // mkstemp replaces the XXXXXX with a unique suffix and creates the file; keeping it beside
    // name keeps the later rename on one file system, where it replaces the file in one step.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) Fail("Cannot create file " + name);
    {
        const ScopeExit close([fd] { ::close(fd); });
        const ScopeFailure remove([&temp] { ::unlink(temp.c_str()); });
        WriteAll(fd, content, name);
        if (durability == Durability::Now && ::fsync(fd) != 0) Fail("Cannot write " + name);
    }
    ::chmod(temp.c_str(), 0644);
    if (::rename(temp.c_str(), name.c_str()) != 0) {
        // errno is saved because unlink may change it, and Fail must report the rename's error.
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        Fail("Cannot create file " + name);
    }
}

void MakeDurable(const std::string& name)
{
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("Cannot open file " + name);
    const ScopeExit close([fd] { ::close(fd); });
    if (::fsync(fd) != 0) Fail("Cannot write " + name);
}

void AppendToFile(const std::string& name, std::initializer_list<std::string_view> pieces)
{
    const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) Fail("Cannot open file " + name);
    const ScopeExit close([fd] { ::close(fd); });
    for (const std::string_view piece : pieces) WriteAll(fd, piece, name);
}

void TruncateFile(const std::string& name, std::uint64_t size)
{
    if (::truncate(name.c_str(), static_cast<off_t>(size)) != 0) Fail("Cannot write " + name);
}

JournalFile::JournalFile(const std::string& name) : name_(name)
{
    const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) Fail("Cannot open file " + name);
    handle_ = reinterpret_cast<void*>(static_cast<std::intptr_t>(fd));
}

JournalFile::~JournalFile()
{
    ::close(Descriptor(handle_));
}

void JournalFile::Append(const std::string& records)
{
    WriteAll(Descriptor(handle_), records, name_);
    if (::fdatasync(Descriptor(handle_)) != 0) Fail("Cannot write " + name_);
}

const char kFolderSeparator = '/';

std::string FolderPrefix(const std::string& folder)
{
    // "" stays "", "a" becomes "a/" and "a/" stays "a/".
    if (folder.empty() || folder.back() == kFolderSeparator) return folder;
    return folder + kFolderSeparator;
}

bool FileExists(const std::string& name)
{
    struct stat st;
    // A folder or other non-regular entry counts as not existing.
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool CanReplaceFile(const std::string& name)
{
    struct stat st;
    // A missing file can be replaced; any other stat failure, such as a denied search of the
    // folder, says no.
    if (::stat(name.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode) && ::access(name.c_str(), W_OK) == 0;
}

bool RemoveFile(const std::string& name)
{
    // A file that was already gone counts as removed.
    return ::unlink(name.c_str()) == 0 || errno == ENOENT;
}

void CreateFolder(const std::string& name)
{
    struct stat st;
    // EEXIST is accepted only when the existing entry is a folder; a file of that name fails.
    if (::mkdir(name.c_str(), 0777) != 0 && !(errno == EEXIST && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        Fail("Cannot create folder " + name);
}

void RenameFile(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0) Fail("Cannot rename " + from);
}

std::vector<std::string> FilesInFolder(const std::string& folder)
{
    // An empty folder name means the current folder, matching FolderPrefix's empty prefix.
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) {
        if (errno == ENOENT) return {};
        Fail("Cannot read folder " + folder);
    }
    const ScopeExit close([dir] { ::closedir(dir); });
    std::vector<std::string> names;
    const std::string prefix = FolderPrefix(folder);
    // readdir returns null both at the end and on error, so errno is cleared before each call and
    // checked after the loop.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st;
        // lstat, not stat, so a symbolic link is judged by itself and left out even when it points
        // to a file.
        if (::lstat((prefix + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(entry->d_name);
        errno = 0;
    }
    if (errno != 0) Fail("Cannot read folder " + folder);
    return names;
}

// Linux compares names byte for byte; the program's own names are kept
// apart in ASCII case all the same, as they will be on Windows.
std::string FileNameKey(const std::string& name)
{
    std::string key = name;
    // "Log.txt" and "LOG.TXT" give the same key; bytes outside a to z, including UTF-8 letters,
    // are kept.
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return key;
}

FileLock::FileLock(const std::string& name)
{
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    handle_ = reinterpret_cast<void*>(static_cast<std::intptr_t>(fd));
    // LOCK_NB makes a lock held elsewhere fail at once instead of waiting; an open failure leaves
    // held_ false and handle_ null.
    held_ = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

FileLock::~FileLock()
{
    if (handle_) ::close(static_cast<int>(reinterpret_cast<std::intptr_t>(handle_)));
}

std::int64_t FileWriteTime(const std::string& name)
{
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : 0;
}

std::string RandomBytes(std::size_t count)
{
    std::string bytes(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        // getrandom may return fewer bytes than asked, so the loop asks again for the rest.
        const ssize_t got = ::getrandom(bytes.data() + done, count - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) Fail("The system's random source failed");
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

// Linux file systems keep no named streams of a file.
bool WriteFileStream(const std::string&, const std::string&, const std::string&) { return false; }

std::string LocalDateTimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[64];
    // %x and %X are the locale's date and time formats.
    std::strftime(text, sizeof text, "%x %X", &local);
    return text;
}

// Text on this side is UTF-8.
std::string AnsiCharsetName() { return "utf-8"; }

}  // namespace platform
