/*
 * Tests TakeUpSentJournal, which reads the journal of sent requests at start and brings the
 * history and queue to what a finished flush would have left. Each recorded entry goes to the top
 * of the history, newest first. One queue entry matching its full URL, compared without letter
 * case, leaves the queue. The return value tells whether either list changed. Records already in
 * the history are not added again, unterminated or zero-filled records are skipped, and the
 * history stays within kHistoryLimit.
 */
#include "requests/list_files.h"
#include "requests/request_rules.h"
#include "requests/sent_journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A fixed gateway and default time make equal URLs give equal entries, so the expected lists can
// be compared as strings.
std::string Entry(const std::string& url, const std::string& when = "13/12/2026 10:00:00")
{
    return HistoryEntry(url, "webpage@gw.example", when);
}

// Records are joined in the order given, oldest first, as the journal holds them.
std::string Journal(const std::vector<std::string>& entries)
{
    std::string text;
    for (const std::string& e : entries) text += SentJournalRecord(e);
    return text;
}

}  // namespace

TEST(SentJournal, TakenUpAsTheFlushHadMovedTheEntries)
{
    struct Case {
        const char* what;
        std::string journal;
        std::vector<std::string> history, queue;
        std::vector<std::string> historyAfter, queueAfter;
        bool changed;
    };
    const std::string a = Entry("http://q.example/a"), b = Entry("http://q.example/b");
    const Case cases[] = {
        {"two sends, oldest first in the journal", Journal({a, b}), {"old"},
         {"http://q.example/a", "http://q.example/b", "http://q.example/c"}, {b, a, "old"}, {"http://q.example/c"},
         true},
        {"the lists were written after the first send", Journal({a, b}), {a, "old"},
         {"http://q.example/b", "http://q.example/c"}, {b, a, "old"}, {"http://q.example/c"}, true},
        {"everything was written already", Journal({a, b}), {b, a}, {"http://q.example/c"}, {b, a},
         {"http://q.example/c"}, false},
        {"the queue compares without letter case; one entry a record", Journal({a}), {},
         {"HTTP://Q.example/a", "http://q.example/a"}, {a}, {"http://q.example/a"}, true},
        {"a record cut short by a crash is left out", Journal({a}) + b, {}, {"http://q.example/b"}, {a},
         {"http://q.example/b"}, true},
        {"a record of zeros (a crash while the file grew) is left out",
         Journal({a}) + std::string(8, '\0') + "\r\n", {}, {}, {a}, {}, true},
        {"lone LF and lone CR end a record; empty lines are none", a + "\n\r\n\n" + b + "\r", {}, {}, {b, a}, {},
         true},
        {"an empty journal", "", {"old"}, {"q"}, {"old"}, {"q"}, false},
        {"a URL with a blank leaves the queue as it was written, not its first word",
         Journal({Entry("http://q.example/a b")}), {}, {"http://q.example/a", "http://q.example/a b"},
         {Entry("http://q.example/a b")}, {"http://q.example/a"}, true},
    };
    for (const Case& c : cases) {
        StringList history, queue;
        for (const auto& h : c.history) history.Add(h);
        for (const auto& q : c.queue) queue.Add(q);
        EXPECT_EQ(TakeUpSentJournal(c.journal, history, queue), c.changed) << c.what;
        EXPECT_EQ(history.ToVector(), c.historyAfter) << c.what;
        EXPECT_EQ(queue.ToVector(), c.queueAfter) << c.what;
    }
}

TEST(SentJournal, TheHistoryStaysWithinItsLimit)
{
    StringList history, queue;
    std::vector<std::string> sent;
    for (int i = 0; i < kHistoryLimit; ++i) history.Add(Entry("http://old.example/" + std::to_string(i)));
    for (int i = 0; i < 3; ++i) sent.push_back(Entry("http://new.example/" + std::to_string(i)));
    ASSERT_TRUE(TakeUpSentJournal(Journal(sent), history, queue));
    ASSERT_EQ(history.Count(), kHistoryLimit);
    // Worked case: 250 + 3 = 253 entries. The three new ones take places 0 to 2, newest first. Old
    // 247 to 249 fall off the end, leaving old 246 last.
    EXPECT_EQ(history.Get(0), sent[2]);
    EXPECT_EQ(history.Get(3), Entry("http://old.example/0"));
    EXPECT_EQ(history.Get(kHistoryLimit - 1), Entry("http://old.example/246"));
}

// A flush may send more entries than the history keeps, and the lists may
// have been written at its end before a crash kept the journal: the start
// then finds the newest of them in the history, and the oldest that it lost
// must not come back to its top. Taken up twice, a journal changes nothing
// the second time, even where the history held a record near its end.
TEST(SentJournal, AJournalLongerThanTheHistoryOrReadTwice)
{
    std::vector<std::string> sent;
    for (int i = 0; i < kHistoryLimit + 50; ++i) sent.push_back(Entry("http://many.example/" + std::to_string(i)));
    StringList written, queue;
    // Builds what a flush that wrote its lists at the end leaves: the newest 250 records, newest
    // first, sent[299] down to sent[50].
    for (int i = static_cast<int>(sent.size()) - 1; written.Count() < kHistoryLimit; --i) written.Add(sent[i]);
    StringList history = written;
    EXPECT_FALSE(TakeUpSentJournal(Journal(sent), history, queue)) << "everything was written already";
    EXPECT_EQ(history.ToVector(), written.ToVector());

    StringList before;
    before.Add("older");
    // "older" is pushed out too, and the 50 oldest records never reach the top, so the result
    // equals written exactly.
    EXPECT_TRUE(TakeUpSentJournal(Journal(sent), before, queue)) << "nothing was written";
    EXPECT_EQ(before.ToVector(), written.ToVector());

    StringList edge;
    const std::string a = Entry("http://q.example/a"), b = Entry("http://q.example/b");
    for (int i = 0; i < kHistoryLimit - 1; ++i) edge.Add("entry " + std::to_string(i));
    edge.Add(b);  // the last place: a new record at the top pushes it out unless it is kept
    ASSERT_TRUE(TakeUpSentJournal(Journal({a, b}), edge, queue));
    const std::vector<std::string> once = edge.ToVector();
    EXPECT_EQ(once.size(), static_cast<std::size_t>(kHistoryLimit));
    // a goes on top while b, already present, stays in the last place, so one filler entry is
    // dropped instead. The second take-up then finds both records present and returns false.
    EXPECT_EQ(once.front(), a);
    EXPECT_EQ(once.back(), b);
    EXPECT_FALSE(TakeUpSentJournal(Journal({a, b}), edge, queue));
    EXPECT_EQ(edge.ToVector(), once);
}
