// Update files: mail text that carries fresh data files, uuencoded between
// two marker lines. Only the data kinds the program reads may be replaced,
// and an update is taken whole or not at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char kUpdateBegin[] = "---Begin Quillo Update File---";
inline constexpr char kUpdateEnd[] = "---End Quillo Update File---";

// The text between the markers (exact case, anywhere in the text) when the
// begin marker comes before the end marker; nothing otherwise.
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

// Decodes the files between the markers. A corrupt block, a refused name or
// no file at all refuses the whole update. Needs the installed decoder.
Update DecodeUpdate(std::string_view text);

// Writes every file into `folder` (ending in its separator) all or nothing:
// each goes to a temporary file first, and only when all are written are
// they renamed over the old ones. Throws std::runtime_error on failure.
void InstallUpdate(const Update& update, const std::string& folder);
