/*
 * Implements the text rules a URL meets before it becomes a request: screening copied text, adding
 * a missing scheme or slash, unwrapping redirectors, case-insensitive duplicate lookups, and the
 * history and hot-list line formats. History lines are built by HistoryEntry and read back by
 * ParseHistoryEntry, or by ParseWrittenHistoryEntry for mailserver texts that hold blanks of their
 * own.
 */
#include "requests/request_rules.h"

#include <algorithm>

#include "base/text_util.h"
#include "mail/mail_text.h"
#include "requests/compose.h"

namespace {

using mstext::Lower;
using mstext::StartsWithNoCase;

// The separators are matched with their blanks; sizeof minus one gives their length without the
// terminator, which the parsers skip.
const char kVia[] = " via ";
const char kOn[] = " on ";
const char kHotSeparator[] = " -> ";

bool HasControlByte(const std::string& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

// One step of normalising.
std::string NormaliseOnce(const std::string& url)
{
    if (!StartsWithNoCase(url, "http://") || IsMailserverUrl(url)) return url;
    const std::string lower = Lower(url);
    if (const auto ftp = lower.find("ftp://"); ftp != std::string::npos) return url.substr(ftp);
    if (const int second = SecondOccurrence("http://", lower); second > 0) return url.substr(second - 1);
    if (const auto hash = url.find('#'); hash != std::string::npos) return url.substr(0, hash);
    return url;
}

}  // namespace

bool LooksLikeUrl(const std::string& text)
{
    if (HasControlByte(text)) return false;
    for (const char* scheme : {"http://", "ftp://", "news:", "gopher://"})
        if (StartsWithNoCase(text, scheme)) return true;
    return false;
}

std::string WithScheme(const std::string& text)
{
    const std::string start = Lower(text.substr(0, 4));
    if (start == "ftp.") return "ftp://" + text;
    if (start == "www.") return "http://" + text;
    return text;
}

std::string CompleteUrl(const std::string& url)
{
    return CountChar("/", url) < 3 && !IsMailserverUrl(url) ? url + "/" : url;
}

std::string NormaliseUrl(const std::string& url)
{
    // Each step makes the URL shorter or leaves it alone, so this ends.
    std::string current = url;
    for (std::string next = NormaliseOnce(current); next != current; next = NormaliseOnce(current))
        current = next;
    return current;
}

bool IsZipOrExe(const std::string& url)
{
    const std::string ext = Lower(UrlFileExtension(url));
    return ext == "zip" || ext == "exe";
}

int QueueIndexOf(const std::string& url, const Strings& queue)
{
    // Whole entries are compared after lower-casing both sides, so a URL that only starts an entry
    // does not match.
    const std::string wanted = Lower(url);
    for (int i = 0; i < queue.Count(); ++i)
        if (Lower(queue.Get(i)) == wanted) return i;
    return -1;
}

bool IsBlankEntry(const std::string& entry)
{
    return Trim(entry).empty();
}

bool InQueue(const std::string& url, const Strings& queue)
{
    return QueueIndexOf(url, queue) >= 0;
}

bool InHistory(const std::string& url, const Strings& history)
{
    const std::string wanted = Lower(url);
    for (int i = 0; i < history.Count(); ++i) {
        const std::string entry = history.Get(i);
        if (Lower(entry) == wanted || Lower(ParseHistoryEntry(entry).Url) == wanted) return true;
    }
    return false;
}

std::string HistoryEntry(const std::string& url, const std::string& gateway, const std::string& when)
{
    // Only the URL is trimmed; ParseHistoryEntry reads the gateway back only up to its first
    // blank.
    return Trim(url) + kVia + gateway + kOn + when;
}

HistoryParts ParseHistoryEntry(const std::string& entry)
{
    if (IsMailserverUrl(entry)) return ParseWrittenHistoryEntry(entry);
    const auto via = entry.find(kVia);
    const auto on = entry.find(kOn);
    const std::string rest = via == std::string::npos ? std::string() : entry.substr(via + sizeof kVia - 1);
    // A line with no blank at all (a hand-made file) is its own URL.
    return {entry.substr(0, entry.find(' ')), rest.substr(0, rest.find(' ')),
            on == std::string::npos ? std::string() : entry.substr(on + sizeof kOn - 1)};
}

HistoryParts ParseWrittenHistoryEntry(const std::string& entry)
{
    // The text may hold blanks, " via " and " on ": it runs to the last
    // " via ". The date and time follow the first " on " after that, also
    // in a line that lost its " via ".
    const auto via = entry.rfind(kVia);
    // Example: "mailserver: x via y via g@h on T" yields URL "mailserver: x via y", gateway g@h
    // and time T.
    const auto on = entry.find(kOn, via == std::string::npos ? 0 : via);
    const std::string when = on == std::string::npos ? std::string() : entry.substr(on + sizeof kOn - 1);
    // Without " via " the URL runs up to " on ", or is the whole entry when that is missing too.
    if (via == std::string::npos) return {entry.substr(0, on), {}, when};
    const std::string rest = entry.substr(via + sizeof kVia - 1);
    return {entry.substr(0, via), rest.substr(0, rest.find(' ')), when};
}

std::string HotListUrl(const std::string& entry)
{
    const auto arrow = entry.find(kHotSeparator);
    return arrow == std::string::npos ? entry : entry.substr(arrow + sizeof kHotSeparator - 1);
}

std::string HotListDescription(const std::string& entry)
{
    // A bare URL has no arrow and is its own description, so searches match its URL text.
    return entry.substr(0, entry.find(kHotSeparator));
}

int FindHotEntry(const Strings& hot, const std::string& text, int from)
{
    // An empty text would match every entry; it matches none.
    if (Trim(text).empty()) return -1;
    const std::string wanted = Lower(text);
    // A negative start is read as zero; a start past the end finds nothing.
    for (int i = from < 0 ? 0 : from; i < hot.Count(); ++i)
        if (Contains(Lower(HotListDescription(hot.Get(i))), wanted)) return i;
    return -1;
}

namespace {

bool LooksLikeAddress(const std::string& text)
{
    const auto at = text.find('@');
    // Only the first "@" is checked: it needs a character on each side, and the text may hold no
    // whitespace or angle brackets.
    return at != std::string::npos && at > 0 && at + 1 < text.size() &&
           text.find_first_of(" \t\r\n<>") == std::string::npos;
}

// The address of a "mailserver:" text: what follows the marker, up to the
// field separator.
std::string MailserverAddress(const std::string& url)
{
    const std::string marker = "mailserver:";
    // The marker is matched in its exact case; without it the address is empty, which add then
    // rejects.
    const auto at = url.find(marker);
    if (at == std::string::npos) return {};
    const std::string rest = url.substr(at + marker.size());
    return Trim(rest.substr(0, rest.find(kFieldSeparator)));
}

}  // namespace

std::vector<std::string> GatewaysInUse(const std::vector<std::string>& chosen, const Strings& history,
                                       const Strings& hotList)
{
    std::vector<std::string> found;
    const auto add = [&found](const std::string& text) {
        const std::string address = Lower(Trim(text));
        if (LooksLikeAddress(address) && std::find(found.begin(), found.end(), address) == found.end())
            found.push_back(address);
    };
    for (const auto& gateway : chosen) add(gateway);
    for (int i = 0; i < history.Count(); ++i) add(ParseHistoryEntry(history.Get(i)).Gateway);
    for (int i = 0; i < hotList.Count(); ++i) add(MailserverAddress(HotListUrl(hotList.Get(i))));
    return found;
}
