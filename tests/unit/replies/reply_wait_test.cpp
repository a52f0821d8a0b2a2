// Which requests of a session have their whole reply, the progress text and
// the lines for what did not come.
#include "replies/reply_wait.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Three requests to one gateway, each keyed by its message id. The missing lines name each request
// by its URL, in the order given here.
const std::vector<SentRequest> kSent = {
    {"<a@q.example>", 0, "gw@gw.example", "http://a.example/"},
    {"<b@q.example>", 0, "gw@gw.example", "http://b.example/big.zip"},
    {"<c@q.example>", 0, "gw@gw.example", "http://c.example/gone"},
};

// Wraps a map of replies by message id into a fetch report, leaving the report's other fields at
// their defaults.
FetchedRepliesReport Report(std::map<std::string, RequestReplies> requests)
{
    FetchedRepliesReport report;
    report.requests = std::move(requests);
    return report;
}

TEST(ReplyWait, CountsWhatCameOverTheFetches)
{
    // The braces give whether the reply is whole, then the parts here and the parts in all, as
    // {false, 4, 12} prints "4 of 12 parts here".
    const RequestReplies whole{true, 0, 0};
    struct Case {
        const char* name;
        std::vector<FetchedRepliesReport> fetches;
        std::string progress;  // with 2:30 left
        Lines missing;
    };
    const Case cases[] = {
        {"none came", {}, "Waiting for 3 of 3 replies (2:30 left)",
         {"http://a.example/: no reply yet", "http://b.example/big.zip: no reply yet",
          "http://c.example/gone: no reply yet"}},
        {"a page, and a split file in the middle",
         {Report({{"<a@q.example>", whole}, {"<b@q.example>", {false, 4, 12}}})},
         "Waiting for 2 of 3 replies (2:30 left)",
         {"http://b.example/big.zip: 4 of 12 parts here", "http://c.example/gone: no reply yet"}},
        {"an error reply and the rest of the split file; a reply to another request is no matter",
         {Report({{"<b@q.example>", {false, 4, 12}}}),
          Report({{"<c@q.example>", whole}, {"<b@q.example>", {true, 12, 12}}, {"<old@q.example>", whole}})},
         "Waiting for 1 of 3 replies (2:30 left)", {"http://a.example/: no reply yet"}},
        {"all complete; a later copy of a part does not undo it",
         {Report({{"<a@q.example>", whole}, {"<b@q.example>", whole}, {"<c@q.example>", whole}}),
          Report({{"<b@q.example>", {false, 1, 12}}})},
         "Waiting for 0 of 3 replies (2:30 left)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyWait wait(kSent);
        FetchedRepliesReport session;
        // Each fetch is taken by the wait one at a time and also added into a single session
        // report. Both paths must give the same missing lines.
        for (const auto& report : c.fetches) {
            wait.Take(report);
            AddFetchReport(session, report);
        }
        // 150 seconds is shown as 2:30.
        EXPECT_EQ(WaitProgressText(wait, 150s), c.progress);
        EXPECT_EQ(MissingReplyLines(wait), c.missing);
        // AllComplete agrees with there being no missing line.
        EXPECT_EQ(wait.AllComplete(), c.missing.empty());
        // The session's report, its fetches added up, says the same.
        ReplyWait whole(kSent);
        whole.Take(session);
        EXPECT_EQ(MissingReplyLines(whole), c.missing);
    }
}

TEST(ReplyWait, ARequestSentTwiceOrNoneAtAll)
{
    // The same message id sent twice counts as one request, so the text reads "1 of 1 reply" in
    // the singular.
    ReplyWait twice({kSent[0], kSent[0]});
    EXPECT_EQ(WaitProgressText(twice, 10min), "Waiting for 1 of 1 reply (10:00 left)");
    // With nothing sent, nothing is missing and the wait is complete at once.
    ReplyWait none({});
    EXPECT_TRUE(none.AllComplete());
    EXPECT_TRUE(MissingReplyLines(none).empty());
}

TEST(WaitProgressText, TimeLeftRoundedUp)
{
    const ReplyWait wait(kSent);
    // Time left is rounded up to whole seconds, and a negative time shows 0:00. An hour or more
    // gains an hours field, so 3900 s, which is 1 h 5 min, shows as 1:05:00.
    const std::pair<std::chrono::steady_clock::duration, const char*> cases[] = {
        {0s, "0:00"}, {-5s, "0:00"}, {1ms, "0:01"}, {59s, "0:59"}, {150s, "2:30"}, {3900s, "1:05:00"},
    };
    for (const auto& [left, shown] : cases)
        EXPECT_EQ(WaitProgressText(wait, left), std::string("Waiting for 3 of 3 replies (") + shown + " left)");
}

}  // namespace
