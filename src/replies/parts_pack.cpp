/*
 * Names packs of parts, writes the headers of their records, and reads the records back; each
 * record is a header line, the mail's text and a fixed tail. ReadPartsPack checks the title, then
 * walks the records by seeking from each header to its tail, parsing each header with
 * ReadHeaderLine and ParseHeader. It stops at the first record that fails any check and leaves
 * soundEnd past the last whole record, so a record cut short or foreign bytes at the end are never
 * counted as a part.
 */
#include "replies/parts_pack.h"

#include <algorithm>

#include "base/sha256.h"

namespace {

constexpr std::string_view kHead = "Part ";
constexpr std::size_t kLengthDigits = 15;  // a petabyte: no sum of offsets overflows
// The longest header line with its CR LF: 5 + 32 + 1 + 15 + 2 = 55 bytes.
constexpr std::size_t kHeaderLimit = kHead.size() + kContentHashDigits + 1 + kLengthDigits + 2;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The next line with its LF, read a byte at a time: false when no LF comes
// within a header's longest length.
bool ReadHeaderLine(std::istream& in, std::string& line)
{
    line.clear();
    for (char c; line.size() < kHeaderLimit && in.get(c);) {
        line += c;
        if (c == '\n') return true;
    }
    return false;
}

// "Part HASH LENGTH" CR LF.
bool ParseHeader(std::string_view line, PackedPart& part)
{
    if (!line.starts_with(kHead) || !line.ends_with("\r\n")) return false;
    line.remove_prefix(kHead.size());
    line.remove_suffix(2);
    const std::string_view hash = line.substr(0, kContentHashDigits);
    // substr above only shortens a short line, so the size check can follow it; the check requires
    // the space and at least one length digit.
    if (line.size() < kContentHashDigits + 2 || line[kContentHashDigits] != ' ' || !IsContentHash(hash)) return false;
    const std::string_view length = line.substr(kContentHashDigits + 1);
    // As the writer writes it: no leading zeros.
    if (length.size() > kLengthDigits || !std::all_of(length.begin(), length.end(), IsDigit) ||
        (length.size() > 1 && length[0] == '0'))
        return false;
    part.hash = std::string(hash);
    part.length = 0;
    // There are at most 15 digits, so the value stays below 10^15 and cannot overflow 64 bits.
    for (const char c : length) part.length = part.length * 10 + static_cast<std::uint64_t>(c - '0');
    return true;
}

// Whether the file begins with the title, or with as much of it as a
// crash left of a pack's first write.
bool BeginsAsOurs(std::istream& in, std::uint64_t size)
{
    std::string start(std::min<std::uint64_t>(size, kPartsPackTitle.size()), '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    return in && kPartsPackTitle.starts_with(start);
}

}  // namespace

bool IsContentHash(std::string_view text)
{
    return text.size() == kContentHashDigits &&
           std::all_of(text.begin(), text.end(), [](char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); });
}

std::string PartsPackName(std::string_view stem, int total, std::string_view request)
{
    Sha256 digest;
    digest.Add(stem);
    digest.Add("\n");
    digest.Add(std::to_string(total));
    // Without this branch an empty request would still add a newline and change the names of packs
    // kept before requests were known.
    if (!request.empty()) {
        digest.Add("\n");
        digest.Add(request);
    }
    return HexDigest(digest.Finish(), kContentHashDigits / 2) + std::string(kPartsPackExtension);
}

std::string PartsPackHeader(std::string_view hash, std::uint64_t textSize, bool newPack)
{
    std::string header = newPack ? std::string(kPartsPackTitle) : std::string();
    header += kHead;
    header += hash;
    return header + ' ' + std::to_string(textSize) + "\r\n";
}

PartsPackContents ReadPartsPack(std::istream& in)
{
    PartsPackContents pack;
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    if (!in || end < 0) return pack;
    pack.size = static_cast<std::uint64_t>(end);
    in.seekg(0);
    pack.ours = BeginsAsOurs(in, pack.size);
    // A file shorter than the title holds only the start that a crash left: it counts as ours but
    // has no records, and soundEnd stays 0.
    if (!pack.ours || pack.size < kPartsPackTitle.size()) return pack;
    std::uint64_t at = kPartsPackTitle.size();
    pack.soundEnd = at;
    for (std::string line; at < pack.size; at = pack.soundEnd) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(at));
        PackedPart part;
        if (!ReadHeaderLine(in, line) || !ParseHeader(line, part)) break;
        part.offset = at + line.size();
        // The check is written as a subtraction, which cannot wrap because the header was read
        // within the file. For example, with size 100, offset 60 and length 39, 39 + 2 = 41 is
        // more than 40, so the record counts as cut.
        if (part.length + kPartsPackTail.size() > pack.size - part.offset) break;
        in.seekg(static_cast<std::streamoff>(part.offset + part.length));
        char tail[kPartsPackTail.size()] = {};
        if (!in.read(tail, sizeof tail) || std::string_view(tail, sizeof tail) != kPartsPackTail) break;
        pack.soundEnd = part.offset + part.length + kPartsPackTail.size();
        pack.parts.push_back(std::move(part));
    }
    return pack;
}
