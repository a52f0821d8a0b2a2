// Files that came from the Internet: every file written into downloads
// carries the mark that browsers give such files (the Zone.Identifier
// stream), so that the system's own warnings apply when it is opened; the
// report names the types that run, or lead elsewhere, when opened; and one
// mail or one join writes at most kMostFilesSaved files.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

inline constexpr std::size_t kMostFilesSaved = 100;

// "[ZoneTransfer]", "ZoneId=3" and, when known, "HostUrl=" the URL asked for.
std::string ZoneIdentifierText(const std::string& hostUrl);

// Writes the mark of `path`. Where the file system keeps no streams the
// file stays as it is, and the mail library's log says so once.
void MarkFromInternet(const std::string& path, const std::string& hostUrl);

// What writes a mark: the system's stream by default; tests put in their own.
using InternetMarkWriter = std::function<bool(const std::string& path, const std::string& text)>;
void SetInternetMarkWriter(InternetMarkWriter writer);

// Whether opening a file of this name runs it, or leads elsewhere (a
// shortcut, a page, a disc image): ".exe", ".js", ".lnk", ".html", ...
bool OpensAsProgram(std::string_view name);

// "run.exe runs or leads elsewhere when opened: open it only if you asked for it".
std::string OpensAsProgramWarning(std::string_view name);
