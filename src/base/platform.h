// The few operating-system services the core needs, kept behind plain
// functions: platform_posix.cpp serves the native build, platform_win32.cpp
// the Windows build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Reads the whole file, opened so that other programs may hold it open for
// reading or writing meanwhile (an editor keeping a template file open must
// not stop a request). Returns false when the file does not exist; throws
// std::runtime_error with the system's message when it cannot be read.
bool ReadFileShared(const std::string& name, std::string& content);

// Creates or replaces `name` with exactly `content`: written to a temporary
// file beside it and renamed over the old one, so a failure never leaves a
// half-written file where a whole one stood. Throws std::runtime_error.
// Durability::Later leaves the wait for the disk to MakeDurable, so that
// many files written together wait once (each wait is a disk round trip).
enum class Durability { Now, Later };
void ReplaceFileContent(const std::string& name, const std::string& content, Durability durability = Durability::Now);
// Returns when what was written to `name` is on the disk. Throws on failure.
void MakeDurable(const std::string& name);

// Appends the pieces to `name`, in order, creating it when missing. Throws
// on failure.
void AppendToFile(const std::string& name, std::initializer_list<std::string_view> pieces);

// Cuts the file down to its first `size` bytes. Throws std::runtime_error.
void TruncateFile(const std::string& name, std::uint64_t size);

// A file that grows by records, each on the disk when Append returns: kept
// open, so that a record costs a write and a wait for the disk, not a new
// file (a journal of changes that a whole file's rewrite takes up later).
class JournalFile {
public:
    // Opens `name` for appending, creating it when missing. Throws
    // std::runtime_error.
    explicit JournalFile(const std::string& name);
    ~JournalFile();
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;
    // Throws std::runtime_error.
    void Append(const std::string& records);

private:
    std::string name_;
    void* handle_;  // the system's handle: a HANDLE, or a descriptor
};

// A lock that one holder at a time has on a file, of this process or
// another, let go with the object (and by the system when the process
// ends): two copies of the program must not use the same store at once.
class FileLock {
public:
    // Tries once, creating the file when missing; Held() tells.
    explicit FileLock(const std::string& name);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return held_; }

private:
    void* handle_ = nullptr;  // a HANDLE, or a descriptor
    bool held_ = false;
};

bool FileExists(const std::string& name);

// When the file was last written, in seconds since 1970; 0 when it cannot
// be told (no such file).
std::int64_t FileWriteTime(const std::string& name);

// The separator between a folder and the names in it: '\\' on Windows.
extern const char kFolderSeparator;

// The folder ready to take a file name: the separator added unless it ends
// in one already; an empty folder stays empty (the current folder).
std::string FolderPrefix(const std::string& folder);

// Whether `name` could be replaced by another file now: it does not exist,
// or it is a file that is not read-only and that no one holds open (where
// the system tells).
bool CanReplaceFile(const std::string& name);

// Deletes the file; true when it is gone afterwards.
bool RemoveFile(const std::string& name);

// Creates the folder unless it exists already. Throws std::runtime_error.
void CreateFolder(const std::string& name);

// Renames `from` to `to`, replacing `to`. Throws std::runtime_error.
void RenameFile(const std::string& from, const std::string& to);

// The names of the plain files in the folder (no folders, no links), in no
// particular order; none when the folder does not exist. Throws
// std::runtime_error when it exists but cannot be read.
std::vector<std::string> FilesInFolder(const std::string& folder);

// The name as the file system compares names: two names with the same key
// name the same file (on Windows, letters of any script in any case).
std::string FileNameKey(const std::string& name);

// `count` bytes from the system's random source, fit for names that no
// one may guess. Throws std::runtime_error when the source fails.
std::string RandomBytes(std::size_t count);

// Writes `content` into the named stream of an existing file (the
// system's mark of a file's origin lives in one). False where the file
// system keeps no streams; the file itself is never touched.
bool WriteFileStream(const std::string& name, const std::string& stream, const std::string& content);

// The current local date and time as the system shows them: its short date
// format, a blank, its long time format.
std::string LocalDateTimeText();

// The MIME name of the character set that 8-bit text of this system is in
// (its ANSI code page), such as "windows-1252".
std::string AnsiCharsetName();

}  // namespace platform
