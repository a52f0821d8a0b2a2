// The rules a URL passes on its way to a request: what counts as a URL,
// completion and normalising, the duplicate tests, the history entry's
// format, and the hot list's entries and search.
#pragma once

#include "base/string_list.h"

#include <string>
#include <vector>

// A URL: no control byte anywhere (a line feed would split the request
// mail) and one of the schemes http://, ftp://, news: or gopher:// at the
// start, in any letter case.
bool LooksLikeUrl(const std::string& text);

// A typed text with "www." or "ftp." in front gets its scheme.
std::string WithScheme(const std::string& text);

// A "/" after a bare host (fewer than three "/"); mailserver texts stay.
std::string CompleteUrl(const std::string& url);

// The URL a redirector carries (an inner ftp:// or a second http://), else
// the URL without its "#" part; only http:// URLs change, mailserver texts
// never. Applied until nothing changes, so the result is stable.
std::string NormaliseUrl(const std::string& url);

// Whether the URL's extension is zip or exe, in any letter case.
bool IsZipOrExe(const std::string& url);

// An empty or blank list entry: nothing to request, never queued.
bool IsBlankEntry(const std::string& entry);
// A queue entry equal to the URL, without regard to case.
bool InQueue(const std::string& url, const Strings& queue);
// A history entry whose URL (or the entry itself) equals the URL, without
// regard to case.
bool InHistory(const std::string& url, const Strings& history);

// The first queue entry equal to the URL without regard to case; -1.
int QueueIndexOf(const std::string& url, const Strings& queue);

// One history line: URL + " via " + gateway + " on " + date and time.
std::string HistoryEntry(const std::string& url, const std::string& gateway, const std::string& when);

struct HistoryParts {
    std::string Url;
    std::string Gateway;
    std::string When;
};

// Reads an entry back as the user's commands and the duplicate rule see
// it: the URL is the text before the first blank (the whole line when it
// holds none), the gateway the word
// after the first " via ", the date and time what follows the first " on ".
// A "mailserver:" text holds blanks of its own: it is read as written.
HistoryParts ParseHistoryEntry(const std::string& entry);

// Reads an entry back exactly as HistoryEntry wrote it, blanks in its URL
// and all: the URL ends at the last " via " (the whole entry when there is
// none); the gateway is the word after that, the date and time what
// follows the next " on ".
HistoryParts ParseWrittenHistoryEntry(const std::string& entry);

// A hot-list line is description + " -> " + URL, or a bare URL.
std::string HotListUrl(const std::string& entry);
std::string HotListDescription(const std::string& entry);

// The first entry from `from` on whose description holds `text` (ASCII
// letters compared in lower case); -1 when none does.
int FindHotEntry(const Strings& hot, const std::string& text, int from);

// The addresses replies come from: the chosen gateways, the gateways of the
// history and the addresses of the hot list's "mailserver:" entries, in
// lower case, each once, in order. Only texts that look like an address
// (a "@" with something on both sides, no blank) count.
std::vector<std::string> GatewaysInUse(const std::vector<std::string>& chosen, const Strings& history,
                                       const Strings& hotList);
