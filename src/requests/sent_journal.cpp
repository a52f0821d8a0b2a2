#include "requests/sent_journal.h"

#include "base/text_util.h"
#include "mail/mail_text.h"
#include "requests/list_files.h"
#include "requests/request_rules.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// The whole records, oldest first. Lines end as in the list files; what
// follows the last line end was cut short.
std::vector<std::string> JournalRecords(const std::string& journal)
{
    std::vector<std::string> records;
    const std::size_t end = journal.find_last_of("\r\n");
    if (end == std::string::npos) return records;
    for (std::string& line : SplitLines(journal.substr(0, end + 1)))
        if (!line.empty() && line.find('\0') == std::string::npos) records.push_back(std::move(line));
    return records;
}

std::string QueueKey(const std::string& url)
{
    return mstext::Lower(Trim(url));
}

// The records not in the history yet go to its top, the newest first. Only
// the newest records that the history can hold count: a flush may send more
// than it keeps. The history then keeps within its limit by losing its last
// entries that are no records, so that a record it held stays: taken up
// once more, the journal finds every record held and changes nothing.
bool AddToHistory(const std::vector<std::string>& records, Strings& history)
{
    const auto limit = static_cast<std::size_t>(kHistoryLimit);
    std::unordered_set<std::string> counted;
    std::vector<std::string> newest;
    for (auto r = records.rbegin(); r != records.rend() && newest.size() < limit; ++r)
        if (counted.insert(*r).second) newest.push_back(*r);
    std::unordered_set<std::string> held;
    for (int i = 0; i < history.Count(); ++i) held.insert(history.Get(i));
    std::vector<std::string> lines;
    for (const std::string& r : newest)
        if (!held.contains(r)) lines.push_back(r);
    if (lines.empty()) return false;
    for (int i = 0; i < history.Count(); ++i) lines.push_back(history.Get(i));
    std::vector<bool> dropped(lines.size());
    for (std::size_t over = lines.size() > limit ? lines.size() - limit : 0, i = lines.size(); over > 0 && i-- > 0;)
        if (!counted.contains(lines[i])) {
            dropped[i] = true;
            --over;
        }
    StringList kept;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!dropped[i]) kept.Add(lines[i]);
    history.Assign(kept);
    return true;
}

bool RemoveFromQueue(const std::vector<std::string>& records, Strings& queue)
{
    std::unordered_map<std::string, int> sent;
    // The queued URL exactly as it went, a blank in it or not.
    for (const std::string& r : records) ++sent[QueueKey(ParseWrittenHistoryEntry(r).Url)];
    StringList kept;
    for (int i = 0; i < queue.Count(); ++i) {
        const std::string entry = queue.Get(i);
        const auto s = sent.find(QueueKey(entry));
        if (s != sent.end() && s->second > 0) --s->second;
        else kept.Add(entry);
    }
    if (kept.Count() == queue.Count()) return false;
    queue.Assign(kept);
    return true;
}

}  // namespace

std::string SentJournalRecord(const std::string& historyEntry)
{
    return historyEntry + "\r\n";
}

bool TakeUpSentJournal(const std::string& journal, Strings& history, Strings& queue)
{
    const std::vector<std::string> records = JournalRecords(journal);
    const bool historyChanged = AddToHistory(records, history);
    const bool queueChanged = RemoveFromQueue(records, queue);
    return historyChanged || queueChanged;
}
