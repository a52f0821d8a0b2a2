// Update files: mail text that carries fresh data files, uuencoded between
// two marker lines. Only the data kinds the program reads may be replaced,
// and an update is taken whole or not at all.
#pragma once

#include "base/platform.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char kUpdateBegin[] = "---Begin Quillo Update File---";
inline constexpr char kUpdateEnd[] = "---End Quillo Update File---";

// The text between the markers (exact case, anywhere in the text) when the
// begin marker comes before the first end marker; nothing otherwise.
// Nothing also when an end marker comes first: such a text is no update.
std::optional<std::string_view> UpdateSection(std::string_view text);

// Every run of CRs shrunk to one CR: mail programs that double line ends
// leave CR CR LF.
std::string CollapseCrRuns(std::string_view text);

// Whether an update may write a file of this (already cleaned) name: the
// gateway and suggestion files, request templates, extension and text
// lists, and the tips. Never the program, a library, a flag file or the
// user's lists.
bool IsUpdatableFile(std::string_view name);

struct UpdateFile {
    std::string Name;  // cleaned, plain file name
    std::string Data;
};

struct Update {
    std::vector<UpdateFile> Files;
    // Why the update is refused as a whole; empty when it may be installed.
    std::string Refusal;
};

// DecodeUpdate's reason for markers with no file between them: no update
// at all, so nothing is said to the user.
inline constexpr char kNoFileInUpdate[] = "no file in the update";

// Decodes the files between the markers. A corrupt block, a refused name,
// two files whose cleaned names name the same file, or no file at all
// refuse the whole update. Lines are read as the decoder reads them. Needs
// the installed decoder.
Update DecodeUpdate(std::string_view text);

using FileRenamer = std::function<void(const std::string& from, const std::string& to)>;

// Writes every file into `folder` (ending in its separator) all or nothing:
// every target must be replaceable first; each file goes to a temporary
// file, and only when all are written are they renamed over the old ones,
// which are kept aside until the last rename has succeeded. A failure puts
// the old files back and leaves no temporary file. Throws
// std::runtime_error with the reason. `rename` is the system's unless a
// test needs one that fails.
// Once every new file is written, a journal in the folder names them
// until the last old file is gone: a start after a crash then knows that
// the renames may be finished.
void InstallUpdate(const Update& update, const std::string& folder, const FileRenamer& rename = platform::RenameFile);

inline constexpr char kUpdateJournal[] = "Update.Jnl";

// An install that a crash cut short, met at the next start. With its
// journal the renames are finished and the old files removed; without one
// the renames never began (or an older copy left them half-done), so the
// update is rolled back: the new files go and the old ones return. Only
// names an update may write are touched. Returns a line per file for the log.
std::vector<std::string> SettleUnfinishedUpdate(const std::string& folder,
                                                const FileRenamer& rename = platform::RenameFile);
