// The parts of one split file, kept in one file of the parts folder until
// the file is complete: each part a record appended as it comes, the
// pack's title first. A file for each part cost more than its fetch under
// Wine, where a new name is looked for through the whole folder (twice for
// a file written whole and renamed) and every removal is a file opened:
// a reply in 700 parts is one file that grows, and one removal.
//
//   Quillo parts of a split file CR LF
//   Part HASH LENGTH CR LF  the mail's text, LENGTH bytes  CR LF
//   ...
//
// A crash while a record was written leaves it cut short at the end: the
// reader stops before it, and the next part is appended after the sound
// records, once the file is cut back to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view kPartsPackExtension = ".parts";
inline constexpr std::string_view kPartsPackTitle = "Quillo parts of a split file\r\n";

// A content's name (ReplyContentHash): 32 lowercase hex digits, 128 bits.
inline constexpr std::size_t kContentHashDigits = 32;
bool IsContentHash(std::string_view text);

struct PackedPart {
    std::string hash;          // the content's name: 32 lowercase hex digits
    std::uint64_t offset = 0;  // of the mail's text in the pack
    std::uint64_t length = 0;
};

struct PartsPackContents {
    bool ours = false;  // it begins with the title; no other file is read or cut
    std::vector<PackedPart> parts;
    std::uint64_t soundEnd = 0;  // past the last whole record
    std::uint64_t size = 0;      // the file's size: more than soundEnd after a crash
};

// The pack of the parts whose subjects have this stem and count, in
// answer to the request of this Message-ID (empty: parts kept before
// replies were known by their requests). A stranger's part with the same
// subject goes to no pack of a request, so it can neither join nor block it.
std::string PartsPackName(std::string_view stem, int total, std::string_view request = {});

// What goes before a part's text: its header, with the title first when
// the pack is new (its size is 0). The record's tail follows the text.
std::string PartsPackHeader(std::string_view hash, std::uint64_t textSize, bool newPack);
inline constexpr std::string_view kPartsPackTail = "\r\n";

// The records of a pack, in one pass that reads the header lines only and
// steps over the texts. Memory is bounded by the records' count.
PartsPackContents ReadPartsPack(std::istream& in);
