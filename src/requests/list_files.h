// The files behind the history, queue and hot list: one entry a line.
#pragma once

#include "base/string_list.h"

#include <string>

// Replaces the list's entries with the file's lines (CR LF, lone CR and lone
// LF end a line; a NUL byte ends the reading; a final line break adds no
// entry). Returns false and leaves the list alone when the file is missing.
bool LoadListFile(const std::string& name, Strings& list);

// Writes every entry followed by CR LF, replacing the file; false (and
// reported) when it could not.
bool SaveListFile(const std::string& name, const Strings& list);

// Deletes entries from the end until at most `limit` remain.
void CapList(Strings& list, int limit);

constexpr int kHistoryLimit = 250;
