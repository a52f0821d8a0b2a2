// Files the user picks: the open dialog with several files allowed, and
// files dropped from Explorer. Tests answer the dialog through a responder.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <string>
#include <vector>

// Answers the open dialog in place of a person: gets its title, returns the
// paths chosen (none: cancelled).
using FilesResponder = std::function<std::vector<std::string>(const std::string& title)>;

// Installs (or, with nullptr, removes) the responder; returns the old one.
FilesResponder SetFilesResponder(FilesResponder responder);

// The open dialog: the paths chosen, none when the user cancels. `filter`
// is the dialog's list of "caption\0patterns\0" pairs, ended by "\0".
std::vector<std::string> OpenFilesDialog(HWND owner, const std::string& title, const char* filter);

// The files of a drop, which ends with this call.
std::vector<std::string> DroppedFiles(HDROP drop);
