/*
 * Loads, saves and trims the one-entry-a-line list files; Strings' SetText and Text do the
 * splitting and joining.
 */
#include "requests/list_files.h"

#include "base/file_util.h"

bool LoadListFile(const std::string& name, Strings& list)
{
    if (!FileExists(name)) return false;
    std::string text = ReadWholeFile(name);
    if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    list.SetText(text);
    return true;
}

bool SaveListFile(const std::string& name, const Strings& list)
{
    return WriteFileString(name, list.Text());
}

// Entries are dropped from the end, so the first `limit` are kept; the history inserts its newest
// at the top.
void CapList(Strings& list, int limit)
{
    while (list.Count() > limit) list.Delete(list.Count() - 1);
}
