// The mails already taken from each mailbox, by their UIDs under the
// mailbox's UIDVALIDITY: nothing is deleted on the server, so this is how a
// check knows which mails are new. The store is a small text file:
//
//   Quillo handled mail UIDs
//   [user@example.net@imap.example.net INBOX]
//   UIDVALIDITY=3857529045
//   UIDS=1:5,9,12:14
//
// A UIDVALIDITY that differs from the stored one means the server numbered
// its mails afresh: the old set says nothing any more and is dropped.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// UIDs kept as ranges, so a long run of mails costs one entry.
class UidSet {
public:
    void Add(std::uint32_t uid) { AddRange(uid, uid); }
    void AddRange(std::uint32_t first, std::uint32_t last);
    void Merge(const UidSet& other);
    void Remove(std::uint32_t uid);
    bool Contains(std::uint32_t uid) const;
    bool Empty() const { return ranges_.empty(); }
    // "1:5,9,12:14"; empty for an empty set.
    std::string Text() const;
    // Reads Text()'s form; items that are no UID or range are left out.
    static UidSet Parse(std::string_view text);
    // The set in pieces of at most `count` UIDs each, in order.
    static std::vector<UidSet> Batches(const std::vector<std::uint32_t>& uids, std::size_t count);

    bool operator==(const UidSet&) const = default;

private:
    std::map<std::uint32_t, std::uint32_t> ranges_;  // first -> last, apart and not touching
};

struct HandledMailbox {
    std::uint32_t uidValidity = 0;
    UidSet uids;
    bool operator==(const HandledMailbox&) const = default;
};

class HandledUids {
public:
    // The handled UIDs of the mailbox named `key` (server, user and mailbox
    // name) under `uidValidity`; a different UIDVALIDITY starts an empty set.
    // Raises std::invalid_argument for a key with a control character,
    // which the file could not hold.
    UidSet& Mailbox(const std::string& key, std::uint32_t uidValidity);
    const HandledMailbox* Find(const std::string& key) const;

    std::string Format() const;
    // One pass over the text. A text that does not begin with the store's
    // first line, and sections without a UIDVALIDITY, read as nothing.
    static HandledUids Parse(std::string_view text);

    bool operator==(const HandledUids&) const = default;

private:
    std::map<std::string, HandledMailbox> mailboxes_;
};

inline constexpr std::string_view kHandledUidsTitle = "Quillo handled mail UIDs";

// The store in a file: a missing file is an empty store; saving replaces
// the file whole, never leaving a half-written one.
HandledUids LoadHandledUids(const std::string& path);
void SaveHandledUids(const std::string& path, const HandledUids& store);
