// A journal of sent entries taken up into any history and queue: the
// history grows at most to its limit and only by the journal's records, a
// second take-up of the same journal leaves it as it is, and the queue
// never grows. The input is the journal, the history's text and the
// queue's text, split at DEL bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "requests/list_files.h"
#include "requests/sent_journal.h"

namespace {

std::string Next(std::string& rest)
{
    const std::size_t cut = rest.find('\x7f');
    std::string piece = rest.substr(0, cut);
    rest = cut == std::string::npos ? "" : rest.substr(cut + 1);
    return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string rest(reinterpret_cast<const char*>(data), size);
    const std::string journal = Next(rest);
    StringList history, queue;
    history.SetText(Next(rest));
    queue.SetText(rest);
    const std::vector<std::string> given = history.ToVector();
    std::unordered_set<std::string> allowed(given.begin(), given.end());
    for (const std::string& r : SplitLines(journal)) allowed.insert(r);
    const int queued = queue.Count();
    const int held = history.Count();
    TakeUpSentJournal(journal, history, queue);
    if (history.Count() > std::max(held, kHistoryLimit)) std::abort();
    if (queue.Count() > queued) std::abort();
    for (const std::string& entry : history.ToVector())
        if (!allowed.contains(entry)) std::abort();
    const StringList before = history;
    StringList again = queue;
    TakeUpSentJournal(journal, history, again);
    if (history.ToVector() != before.ToVector()) std::abort();
    return 0;
}
