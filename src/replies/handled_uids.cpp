/*
 * Keeps the UIDs of handled mails as sorted ranges that never overlap or touch, and reads and
 * writes the store text built from them. AddRange merges a new range with its neighbours so that
 * rule holds, Remove splits the range that holds a UID, and Text and Parse turn a set into
 * "1:5,9,12:14" and back. HandledUids maps each mailbox key to a UIDVALIDITY and its set. A
 * different UIDVALIDITY starts an empty set, both in Mailbox and while parsing a file. Loading
 * reads the file through the platform layer, and saving writes Format's text.
 */
#include "replies/handled_uids.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>

#include "base/platform.h"

namespace {

// AddRange tests for this before computing last + 1, which would wrap to 0.
constexpr std::uint32_t kMaxUid = std::numeric_limits<std::uint32_t>::max();

// A UID or UIDVALIDITY: a decimal number from 1 to 2^32 - 1; 0 when it is none.
std::uint32_t PositiveNumber(std::string_view text)
{
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "12a", "", "-3" and numbers above 2^32 - 1 all give 0, and so
    // does "0" itself.
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

bool ValidKey(std::string_view key)
{
    // Only bytes below space and DEL are refused, since the key is written on a line of its own
    // between brackets.
    return std::none_of(key.begin(), key.end(),
                        [](char c) { return static_cast<unsigned char>(c) < ' ' || c == 0x7F; });
}

// Calls `take` for each piece of `text` between separators, in one pass.
template <typename Take>
void ForEachPiece(std::string_view text, char separator, Take take)
{
    // An empty piece comes only between two separators in a row: "1,,2" gives "1", "" and "2",
    // while "1," gives just "1".
    while (!text.empty()) {
        const std::size_t end = std::min(text.find(separator), text.size());
        take(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

}  // namespace

// --- UID sets ---------------------------------------------------------------------

void UidSet::AddRange(std::uint32_t first, std::uint32_t last)
{
    // A reversed range is taken as written the other way, and 0 is raised to 1; a range of 0:0
    // then has last 0 and adds nothing.
    if (first > last) std::swap(first, last);
    first = std::max<std::uint32_t>(first, 1);  // UIDs begin at 1
    if (last == 0) return;
    auto next = ranges_.upper_bound(first);
    // The range beginning at or before `first` is absorbed if it reaches first - 1 or beyond. For
    // example, with 1:5 stored, adding 6:8 gives 1:8. Since first is at least 1, first - 1 cannot
    // wrap.
    if (next != ranges_.begin()) {
        const auto before = std::prev(next);
        if (before->second >= first - 1) {  // overlaps or touches
            first = before->first;
            last = std::max(last, before->second);
            ranges_.erase(before);
        }
    }
    // Ranges beginning inside this one or right after it join it.
    while (next != ranges_.end() && (last == kMaxUid || next->first <= last + 1)) {
        last = std::max(last, next->second);
        next = ranges_.erase(next);
    }
    ranges_.emplace(first, last);
}

void UidSet::Remove(std::uint32_t uid)
{
    auto next = ranges_.upper_bound(uid);
    if (next == ranges_.begin()) return;
    const auto range = std::prev(next);
    const auto [first, last] = *range;
    if (last < uid) return;
    ranges_.erase(range);
    // Removing 3 from 1:5 leaves 1:2 and 4:5. The checks keep uid - 1 and uid + 1 inside the
    // range's bounds.
    if (first < uid) ranges_.emplace(first, uid - 1);
    if (uid < last) ranges_.emplace(uid + 1, last);
}

void UidSet::Merge(const UidSet& other)
{
    for (const auto& [first, last] : other.ranges_) AddRange(first, last);
}

bool UidSet::Contains(std::uint32_t uid) const
{
    auto next = ranges_.upper_bound(uid);
    return next != ranges_.begin() && std::prev(next)->second >= uid;
}

std::string UidSet::Text() const
{
    std::string text;
    for (const auto& [first, last] : ranges_) {
        if (!text.empty()) text += ',';
        text += std::to_string(first);
        if (last != first) text += ':' + std::to_string(last);
    }
    return text;
}

UidSet UidSet::Parse(std::string_view text)
{
    UidSet set;
    ForEachPiece(text, ',', [&set](std::string_view item) {
        const std::size_t colon = item.find(':');
        const std::uint32_t first = PositiveNumber(item.substr(0, colon));
        const std::uint32_t last = colon == std::string_view::npos ? first : PositiveNumber(item.substr(colon + 1));
        // An item with an empty or invalid side is dropped: "3:", "0:4" and "*" add nothing, while
        // "5:3" adds 3:5.
        if (first != 0 && last != 0) set.AddRange(first, last);
    });
    return set;
}

std::vector<UidSet> UidSet::Batches(const std::vector<std::uint32_t>& uids, std::size_t count)
{
    std::vector<UidSet> batches;
    for (std::size_t i = 0; i < uids.size(); ++i) {
        // A count of 0 is treated as 1. For example, {4, 5, 9} with count 2 gives {4:5} and {9}.
        // Repeated UIDs still use up places in a batch.
        if (i % std::max<std::size_t>(count, 1) == 0) batches.emplace_back();
        batches.back().Add(uids[i]);
    }
    return batches;
}

// --- the store ----------------------------------------------------------------------

UidSet& HandledUids::Mailbox(const std::string& key, std::uint32_t uidValidity)
{
    if (!ValidKey(key)) throw std::invalid_argument("A mailbox name with a control character");
    // A new key is created with UIDVALIDITY 0. The returned reference stays valid while other
    // mailboxes are added, because std::map does not move its elements.
    HandledMailbox& box = mailboxes_[key];
    if (box.uidValidity != uidValidity) box = {uidValidity, {}};
    return box.uids;
}

const HandledMailbox* HandledUids::Find(const std::string& key) const
{
    const auto found = mailboxes_.find(key);
    return found == mailboxes_.end() ? nullptr : &found->second;
}

std::string HandledUids::Format() const
{
    // The title comes first, then one section per mailbox in key order, with CRLF line ends. An
    // empty set is written as "UIDS=".
    std::string text = std::string(kHandledUidsTitle) + "\r\n";
    for (const auto& [key, box] : mailboxes_) {
        text += "[" + key + "]\r\n";
        text += "UIDVALIDITY=" + std::to_string(box.uidValidity) + "\r\n";
        text += "UIDS=" + box.uids.Text() + "\r\n";
    }
    return text;
}

HandledUids HandledUids::Parse(std::string_view text)
{
    HandledUids store;
    bool titled = false;
    bool foreign = false;
    std::string key;
    HandledMailbox box;
    bool inSection = false;
    // A section counts once it has ended, and only with a UIDVALIDITY; a
    // later section of the same mailbox and UIDVALIDITY adds to it.
    const auto endSection = [&] {
        if (!inSection || box.uidValidity == 0 || !ValidKey(key)) return;
        HandledMailbox& stored = store.mailboxes_[key];
        // Of two sections with the same key, a later one with a different UIDVALIDITY replaces the
        // earlier one; with the same UIDVALIDITY, their UIDs are merged.
        if (stored.uidValidity != box.uidValidity) stored = {box.uidValidity, {}};
        stored.uids.Merge(box.uids);
    };
    ForEachPiece(text, '\n', [&](std::string_view line) {
        // Once the first line is not the title, every later line is ignored.
        if (foreign) return;
        // Removing the CR lets files with LF or CRLF line ends read the same.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!titled) {
            titled = true;
            foreign = line != kHandledUidsTitle;
            return;
        }
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            endSection();
            inSection = true;
            key.assign(line.substr(1, line.size() - 2));
            box = {};
        } else if (inSection && line.starts_with("UIDVALIDITY=")) {
            // A later UIDVALIDITY line in the same section overrides an earlier one, and an
            // invalid number drops the section.
            box.uidValidity = PositiveNumber(line.substr(12));
        } else if (inSection && line.starts_with("UIDS=")) {
            box.uids.Merge(UidSet::Parse(line.substr(5)));
        }
    });
    // The last section has no header after it to end it, so it is ended here; an empty text adds
    // nothing.
    if (titled) endSection();
    return store;
}

HandledUids LoadHandledUids(const std::string& path)
{
    std::string content;
    // When the read fails, the result is an empty store.
    if (!platform::ReadFileShared(path, content)) return {};
    return HandledUids::Parse(content);
}

void SaveHandledUids(const std::string& path, const HandledUids& store)
{
    platform::ReplaceFileContent(path, store.Format());
}
