/*
 * Tracks the replies awaited for one session's sent requests. The constructor fixes the list, Take
 * folds in each fetch's per-request RequestReplies, and the counts, Waiting and the text helpers
 * read that state. AddFetchReport merges a fetch's report into the session's report with the same
 * rule: a complete request is never overwritten.
 */
#include "replies/reply_wait.h"

#include "base/text_util.h"

#include <algorithm>
#include <cstdint>
#include <set>

ReplyWait::ReplyWait(const std::vector<SentRequest>& requests)
{
    // Only the first request with a given id is kept, so Count is the number of distinct ids.
    std::set<std::string> ids;
    for (const SentRequest& request : requests)
        if (ids.insert(request.id).second) awaited_.push_back({request, {}});
}

void ReplyWait::Take(const FetchedRepliesReport& report)
{
    for (Awaited& awaited : awaited_) {
        const auto found = report.requests.find(awaited.request.id);
        // A request missing from this fetch keeps what earlier fetches brought, and a complete one
        // is skipped, so a later partial report cannot make it wait again.
        if (found == report.requests.end() || awaited.replies.complete) continue;
        awaited.replies = found->second;
    }
}

std::size_t ReplyWait::WaitingCount() const
{
    return static_cast<std::size_t>(
        std::count_if(awaited_.begin(), awaited_.end(), [](const Awaited& awaited) { return !awaited.replies.complete; }));
}

std::vector<ReplyWait::Awaited> ReplyWait::Waiting() const
{
    std::vector<Awaited> waiting;
    std::copy_if(awaited_.begin(), awaited_.end(), std::back_inserter(waiting),
                 [](const Awaited& awaited) { return !awaited.replies.complete; });
    return waiting;
}

namespace {

template <typename T>
void Append(std::vector<T>& into, std::vector<T>& from)
{
    // The elements are moved, so the lists in the by-value fetch are left holding moved-from
    // values.
    into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

void AddFetchReport(FetchedRepliesReport& session, FetchedRepliesReport fetch)
{
    Append(session.written, fetch.written);
    Append(session.errors, fetch.errors);
    Append(session.problems, fetch.problems);
    Append(session.notes, fetch.notes);
    Append(session.pages, fetch.pages);
    Append(session.originals, fetch.originals);
    Append(session.logLines, fetch.logLines);
    for (auto& [id, replies] : fetch.requests) {
        // operator[] creates an empty, incomplete entry for a new id, which the next line then
        // fills.
        RequestReplies& known = session.requests[id];
        if (!known.complete) known = replies;
    }
}

std::string WaitProgressText(const ReplyWait& wait, std::chrono::steady_clock::duration left)
{
    return "Waiting for " + std::to_string(wait.WaitingCount()) + " of " + std::to_string(wait.Count()) +
           (wait.Count() == 1 ? " reply" : " replies") + " (" + DurationText(left) + " left)";
}

std::vector<std::string> MissingReplyLines(const ReplyWait& wait)
{
    std::vector<std::string> lines;
    for (const ReplyWait::Awaited& awaited : wait.Waiting()) {
        const RequestReplies& replies = awaited.replies;
        // partsTotal 0 means no part has come; 3 parts of 12 read "3 of 12 parts here".
        lines.push_back(awaited.request.url + ": " +
                        (replies.partsTotal > 0 ? std::to_string(replies.partsHere) + " of " +
                                                      std::to_string(replies.partsTotal) + " parts here"
                                                : "no reply yet"));
    }
    return lines;
}
