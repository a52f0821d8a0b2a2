// The entries a queue flush has sent, kept in a journal while the flush
// goes on: one history entry a line, appended as each mail is taken, while
// the history and the queue are written whole once, when the flush ends.
// A start that finds a journal left by a crash takes it up first.
#pragma once

#include "base/string_list.h"

#include <string>

// A journal record: the history entry and a line break.
std::string SentJournalRecord(const std::string& historyEntry);

// Takes the journal's records into the lists as the flush had: each of the
// newest records the history can hold goes to its top unless the history
// holds it already, and the first queue entry for its URL (letter case
// aside, as the queue compares) leaves the queue; the history then keeps
// within its limit. Records end as the lines of the list files do. A record
// cut short (no line end after it) or holding a NUL byte is left out: a
// crash can leave either behind. Linear in the sizes. Returns whether a
// list changed.
bool TakeUpSentJournal(const std::string& journal, Strings& history, Strings& queue);
