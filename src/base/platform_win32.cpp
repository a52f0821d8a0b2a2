/*
 * Wraps the Win32 file, folder, clock, random and locale calls behind plain std::string functions.
 * Failures a caller must handle throw std::runtime_error, built by Fail from GetLastError with the
 * system's text, while queries that may simply find nothing return false, 0 or an empty result.
 * Handles are owned by the local Handle class or closed by scope guards, so a throw does not leave
 * one open. ReplaceFileContent writes a sibling ".new" file, then renames the open handle or,
 * failing that, moves the file into place; JournalFile keeps one append handle and flushes after
 * each Append.
 */
#include "base/platform.h"

#include "base/scope_guard.h"

#include <algorithm>
#include <stdexcept>
#include <vector>
#include <windows.h>
// After windows.h: the system random source, RtlGenRandom, of advapi32.
#include <ntsecapi.h>

namespace platform {
namespace {

// Gives the system's text for a Win32 error code; when FormatMessageA returns no characters (n is
// 0) the text is "System error " and the number.
std::string SystemMessage(DWORD code)
{
    char* buffer = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = n ? std::string(buffer, n) : "System error " + std::to_string(code);
    LocalFree(buffer);
    // System messages end in a line break, which would otherwise sit inside the exception text
    // that Fail builds.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Always throws `what`, a full stop and the text for the last error, so it must run right after
// the failing call, or after SetLastError has put the code back, as CreateFolder and
// ReplaceFileContent do.
[[noreturn]] void Fail(const std::string& what)
{
    // Read before any string is built, so nothing can change the code in between.
    const DWORD code = GetLastError();
    throw std::runtime_error(what + ". " + SystemMessage(code));
}

// Owns one HANDLE and closes it once; INVALID_HANDLE_VALUE, which CreateFileA returns on failure,
// marks the empty state, and copying is deleted so no two owners close the same handle.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    // May be called repeatedly: after the first call the handle is marked invalid, so neither a
    // second close nor the destructor closes it again.
    void close() { if (valid()) CloseHandle(h_); h_ = INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

// Writes every byte or throws; WriteFile may write less than asked, so the loop advances by the
// count it reports.
void WriteAll(HANDLE h, std::string_view content, const std::string& name)
{
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        // A DWORD cannot count past 4 GiB, so a call takes at most 2^30 bytes; 3 GiB takes three
        // calls.
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(h, p, chunk, &written, nullptr)) Fail("Cannot write " + name);
        p += written;
        left -= written;
    }
}

// Renames the file open as `h` to `name`, replacing one that is there. Done
// on the handle, the file is not looked up again by its name: under Wine
// that is three requests to its server fewer than a move.
bool RenameOpenFile(HANDLE h, const std::string& name)
{
    // This first call only measures, and n counts the terminating null: 1 or less means an empty
    // name or a failed conversion, and false sends the caller to the move.
    const int n = MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, nullptr, 0);
    if (n <= 1) return false;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, wide.data(), n);
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return false;
    std::vector<wchar_t> full(size);
    const DWORD got = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    // The second call returns the length without the null; a result not below size means the path
    // no longer fit.
    if (got == 0 || got >= size) return false;
    const std::size_t bytes = got * sizeof(wchar_t);
    // FILE_RENAME_INFO already ends in a FileName array, so the path's bytes fit after it;
    // FileNameLength counts bytes, not characters, without a null.
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::copy_n(full.data(), got, info->FileName);
    // The rename needs the handle to have DELETE access, which ReplaceFileContent asks for.
    return SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != 0;
}

}  // namespace

// Returns false only when the file or its folder is missing; any other failure throws.
bool ReadFileShared(const std::string& name, std::string& content)
{
    // Other errors, such as refused access, fall through so that CreateFileA fails and the message
    // names the cause.
    if (GetFileAttributesA(name.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return false;
    }
    // Sharing read, write and delete lets other programs keep the file open, append to it or
    // replace it during the read.
    Handle h(CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h.valid()) Fail("Cannot open file \"" + name + "\"");
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h.get(), &size)) Fail("Cannot read " + name);
    if (size.QuadPart > 0x7FFFFFFF) throw std::runtime_error("File too large: " + name);
    content.assign(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        DWORD got = 0;
        if (!ReadFile(h.get(), content.data() + done, static_cast<DWORD>(content.size() - done),
                      &got, nullptr))
            Fail("Cannot read " + name);
        // A file that shrank after its size was taken ends the loop early, and the resize below
        // drops the unfilled tail.
        if (got == 0) break;
        done += got;
    }
    content.resize(done);
    return true;
}

// The temporary file is opened with no sharing and emptied if left from before; Durability::Now
// flushes it before the rename and makes the fallback move write-through.
void ReplaceFileContent(const std::string& name, const std::string& content, Durability durability)
{
    const std::string temp = name + ".new";
    Handle h(CreateFileA(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) Fail("Cannot create file \"" + name + "\"");
    {
        // Runs only when WriteAll or the flush throws: the handle is closed first, since an open
        // file cannot be deleted, and then the partial file is removed.
        const ScopeFailure remove([&] {
            h.close();
            DeleteFileA(temp.c_str());
        });
        WriteAll(h.get(), content, name);
        if (durability == Durability::Now && !FlushFileBuffers(h.get())) Fail("Cannot write " + name);
    }
    // The data is on the disk before the file takes the old one's place:
    // whatever happens next, the name holds the old file or the new one.
    if (RenameOpenFile(h.get(), name)) return;
    // A file system that cannot rename an open file gets a move.
    h.close();
    // The handle was closed above because, opened without sharing, it would keep MoveFileExA from
    // opening the file.
    const DWORD through = durability == Durability::Now ? MOVEFILE_WRITE_THROUGH : 0;
    if (!MoveFileExA(temp.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING | through)) {
        // Saved before DeleteFileA can overwrite it, so Fail reports why the move failed.
        const DWORD e = GetLastError();
        DeleteFileA(temp.c_str());
        SetLastError(e);
        Fail("Cannot create file \"" + name + "\"");
    }
}

// FlushFileBuffers needs a handle with write access; sharing read and write lets others keep the
// file open meanwhile.
void MakeDurable(const std::string& name)
{
    Handle h(CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) Fail("Cannot open file \"" + name + "\"");
    if (!FlushFileBuffers(h.get())) Fail("Cannot write " + name);
}

// FILE_APPEND_DATA puts each write at the end and OPEN_ALWAYS creates a missing file; the pieces
// go in order and are not flushed.
void AppendToFile(const std::string& name, std::initializer_list<std::string_view> pieces)
{
    Handle h(CreateFileA(name.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) Fail("Cannot open file \"" + name + "\"");
    for (const std::string_view piece : pieces) WriteAll(h.get(), piece, name);
}

void TruncateFile(const std::string& name, std::uint64_t size)
{
    Handle h(CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
    if (!h.valid()) Fail("Cannot open file \"" + name + "\"");
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    // Makes `size` the end of the file, cutting it there or growing it to that length.
    if (!SetFilePointerEx(h.get(), at, nullptr, FILE_BEGIN) || !SetEndOfFile(h.get())) Fail("Cannot write " + name);
}

// One append handle serves the object's whole life, so Append needs no open; others may only read
// the file meanwhile.
JournalFile::JournalFile(const std::string& name)
    : name_(name),
      handle_(CreateFileA(name.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr))
{
    if (handle_ == INVALID_HANDLE_VALUE) Fail("Cannot open file \"" + name + "\"");
}

JournalFile::~JournalFile()
{
    CloseHandle(handle_);
}

void JournalFile::Append(const std::string& records)
{
    WriteAll(handle_, records, name_);
    // Append returns only after the flush, so the records are on the disk once it has returned.
    if (!FlushFileBuffers(handle_)) Fail("Cannot write " + name_);
}

const char kFolderSeparator = '\\';

std::string FolderPrefix(const std::string& folder)
{
    // "C:\data" becomes "C:\data\", one that already ends in a backslash is kept, and an empty
    // folder stays empty so the names stay relative.
    if (folder.empty() || folder.back() == kFolderSeparator) return folder;
    return folder + kFolderSeparator;
}

bool FileExists(const std::string& name)
{
    const DWORD a = GetFileAttributesA(name.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool CanReplaceFile(const std::string& name)
{
    const DWORD a = GetFileAttributesA(name.c_str());
    // A missing file may be created, but a missing folder on the path gives another code and so
    // false.
    if (a == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
    if (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return false;
    // Opened for writing with no sharing: fails while another program has it open.
    const HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

bool RemoveFile(const std::string& name)
{
    // A file that is already gone counts as removed.
    return DeleteFileA(name.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

void CreateFolder(const std::string& name)
{
    if (CreateDirectoryA(name.c_str(), nullptr)) return;
    const DWORD code = GetLastError();
    // GetFileAttributesA overwrites the last error, so the code from CreateDirectoryA is saved and
    // put back before Fail; an existing folder counts as success, an existing file does not.
    const DWORD a = GetFileAttributesA(name.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return;
    SetLastError(code);
    Fail("Cannot create folder \"" + name + "\"");
}

void RenameFile(const std::string& from, const std::string& to)
{
    // Replaces a file already at `to`; write-through returns only once the move is on the disk.
    if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        Fail("Cannot rename \"" + from + "\"");
}

std::vector<std::string> FilesInFolder(const std::string& folder)
{
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((FolderPrefix(folder) + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        // A missing folder gives an empty list rather than an error.
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return {};
        Fail("Cannot read folder \"" + folder + "\"");
    }
    // Closes the search however the function is left, Fail included.
    const ScopeExit close([search] { FindClose(search); });
    std::vector<std::string> names;
    do {
        // Folders, "." and ".." among them, and reparse points are left out.
        if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            names.push_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    // FindNextFileA returns false both at the end and on an error; only ERROR_NO_MORE_FILES means
    // the list is complete.
    if (GetLastError() != ERROR_NO_MORE_FILES) Fail("Cannot read folder \"" + folder + "\"");
    return names;
}

// The system's upper case of the ANSI code page's letters, as NTFS folds
// names: "É" and "é" name one file.
std::string FileNameKey(const std::string& name)
{
    std::string key = name;
    if (!key.empty()) CharUpperBuffA(key.data(), static_cast<DWORD>(key.size()));
    return key;
}

// Opened with no sharing: a second open, by any process, fails.
FileLock::FileLock(const std::string& name)
{
    const HANDLE file = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    // A failed open leaves the lock not held rather than throwing.
    if (file == INVALID_HANDLE_VALUE) return;
    handle_ = file;
    held_ = true;
}

FileLock::~FileLock()
{
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

std::int64_t FileWriteTime(const std::string& name)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    // A file whose attributes cannot be read gives 0.
    if (!GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data)) return 0;
    // The two halves make one 64-bit tick count; dividing by ten million below gives whole seconds
    // before the fixed offset is taken off.
    const std::uint64_t ticks = (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                data.ftLastWriteTime.dwLowDateTime;
    // 100-ns ticks since 1601.
    return static_cast<std::int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

std::string RandomBytes(std::size_t count)
{
    std::string bytes(count, '\0');
    // A count of 0 gives an empty string without calling the system.
    if (count > 0 && !RtlGenRandom(bytes.data(), static_cast<ULONG>(count))) Fail("The system's random source failed");
    return bytes;
}

static bool VolumeKeepsStreams(const std::string& name)
{
    char full[MAX_PATH], root[MAX_PATH];
    DWORD flags = 0;
    // Any failure to find the volume or its flags counts as a volume without named streams.
    if (!GetFullPathNameA(name.c_str(), MAX_PATH, full, nullptr) || !GetVolumePathNameA(full, root, MAX_PATH))
        return false;
    return GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
           (flags & FILE_NAMED_STREAMS);
}

// "file:stream". A file system without streams (FAT, or a folder that
// Wine maps to Unix) refuses the name; the file is not touched then.
bool WriteFileStream(const std::string& name, const std::string& stream, const std::string& content)
{
    const DWORD attributes = GetFileAttributesA(name.c_str());
    // The stream goes only beside an existing file: never on a folder, and the file itself is
    // never created.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    if (!VolumeKeepsStreams(name)) return false;
    const HANDLE file = CreateFileA((name + ":" + stream).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const ScopeExit close([file] { CloseHandle(file); });
    DWORD written = 0;
    // True only when one WriteFile call took all of `content`.
    return WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
           written == content.size();
}

std::string LocalDateTimeText()
{
    // Zeroed so that a failed format call leaves its part empty; the result is the user's short
    // date, a space and the time.
    char date[80] = "", time[80] = "";
    GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, date, sizeof date);
    GetTimeFormatA(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, time, sizeof time);
    return std::string(date) + " " + time;
}

std::string AnsiCharsetName()
{
    switch (const UINT cp = GetACP()) {
    case 932: return "shift_jis";
    case 936: return "gbk";
    case 949: return "ks_c_5601-1987";
    case 950: return "big5";
    case 65001: return "utf-8";
    // Any code page without its own label is named by number: 1252 gives "windows-1252".
    default: return "windows-" + std::to_string(cp);
    }
}

}  // namespace platform
