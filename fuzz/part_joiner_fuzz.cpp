// The joiner of multi-part replies on any text, and on any file cut
// anywhere. The first byte chooses:
//  even: the rest is clipboard texts separated by 0x01 bytes. The joiner
//        must account for every line: each is written or handed out as
//        removed, once, in order; its pieces make the same text, and so
//        does the stream over the texts only scanned, of the size counted.
//  odd:  the rest is a file. Uuencoded, cut into parts at line boundaries
//        the bytes choose and wrapped in mail text, with lines ended by
//        CR LF, LF or a lone CR, it must be complete exactly at its last
//        part and decode to the same bytes, read from its pieces in place
//        and from the stream that reads each part again.
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/string_list.h"
#include "incoming/decoder.h"
#include "incoming/joined_parts_stream.h"
#include "incoming/part_joiner.h"
#include "incoming/piece_stream.h"
#include "mail/uucode.h"

namespace {

constexpr std::string_view kHeader = "PseudoHeader: x\r\n\r\n";

bool IsBegin(const std::string& line)
{
    return line.size() >= 6 && (line[0] | 0x20) == 'b' && (line[1] | 0x20) == 'e' && (line[2] | 0x20) == 'g' &&
           (line[3] | 0x20) == 'i' && (line[4] | 0x20) == 'n' && line[5] == ' ' && IsUUBeginLine(line);
}

// The same parts only scanned, read through the stream: the same text and
// as many removed lines, even when read twice.
void CheckScanned(const std::vector<std::string>& parts, const std::string& joined, std::size_t removed)
{
    PartJoiner scanned;
    if (!scanned.ScanFirstPart(parts[0])) std::abort();
    for (std::size_t i = 1; i < parts.size(); ++i) scanned.ScanPart(parts[i]);
    std::size_t streamedRemoved = 0;
    JoinedPartsStream in(
        scanned, [&parts](std::size_t part) { return parts.at(part); },
        [&streamedRemoved](std::string_view) { ++streamedRemoved; });
    for (int pass = 0; pass < 2; ++pass) {
        in.clear();
        in.seekg(0);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (text != joined || !in.Failure().empty()) std::abort();
    }
    if (streamedRemoved != removed) std::abort();
}

void AnyText(std::string_view input)
{
    std::vector<std::string> parts;
    for (std::size_t from = 0;;) {
        const auto at = input.find('\x01', from);
        parts.emplace_back(input.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) break;
        from = at + 1;
    }
    PartJoiner joiner;
    if (!joiner.AddFirstPart(parts[0])) {
        if (joiner.Parts() != 0 || joiner.Complete()) std::abort();
        return;
    }
    // The first part counts from its begin line on, the others whole.
    std::size_t lines = 0;
    for (const auto& line : SplitLines(parts[0])) lines += lines > 0 || IsBegin(line);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        joiner.AddPart(parts[i]);
        lines += SplitLines(parts[i]).size();
    }
    std::size_t removed = 0;
    const std::string joined = joiner.JoinedText([&removed](std::string_view) { ++removed; });
    if (joined.compare(0, kHeader.size(), kHeader) != 0) std::abort();
    const std::size_t written = SplitLines(joined).size() - 2;
    if (written + removed != lines) std::abort();
    if (joiner.Parts() == 1 && removed != 0) std::abort();
    std::string pieces;
    for (const auto piece : joiner.JoinedPieces()) pieces += piece;
    if (pieces != joined) std::abort();
    if (joiner.JoinedSize() != joined.size()) std::abort();
    CheckScanned(parts, joined, removed);
}

std::string Mail(int n, const std::string& body, const char* eol)
{
    const std::string e = eol;
    return "From: ftpmail@gateway.example.org" + e + "Subject: file.bin [" + std::to_string(n) + " of 9]" + e +
           "X-Note: lines between the parts" + e + " " + e + e + body + "-- " + e + "ftpmail" + e;
}

void AnyFile(std::string_view data, unsigned choice)
{
    const char* eol = choice & 1 ? "\r\n" : choice & 4 ? "\r" : "\n";
    std::vector<std::string> lines{"begin 644 file.bin"};
    for (std::size_t at = 0; at < data.size(); at += kUULineBytes)
        lines.push_back(UUEncodeLine(data.substr(at, kUULineBytes)));
    lines.push_back(choice & 2 ? " " : "`");
    lines.push_back("end");
    // Cut before the lines the data's bytes pick, about one in eight; a lone
    // blank for the zero count is known only right before the end line.
    const std::size_t lastCut = choice & 2 ? lines.size() - 1 : lines.size();
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0 && i < lastCut && i < data.size() && (static_cast<unsigned char>(data[i]) & 7) == 0)
            parts.emplace_back();
        parts.back() += lines[i] + eol;
    }
    PartJoiner joiner;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string mail = Mail(static_cast<int>(i + 1), parts[i], eol);
        if (i == 0 ? !joiner.AddFirstPart(mail) : (joiner.AddPart(mail), false)) std::abort();
        if (joiner.Complete() != (i + 1 == parts.size())) std::abort();
    }
    TmsMessage message;
    PieceStream in(joiner.JoinedPieces());
    message.DecodeFromStream(in);
    if (message.Attachments().Count() != 1 || message.Attachments().Items(0).Data() != data) std::abort();

    std::vector<std::string> mails;
    PartJoiner scanned;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        mails.push_back(Mail(static_cast<int>(i + 1), parts[i], eol));
        if (i == 0 ? !scanned.ScanFirstPart(mails[0]) : (scanned.ScanPart(mails[i]), false)) std::abort();
    }
    TmsMessage streamed;
    JoinedPartsStream again(scanned, [&mails](std::size_t part) { return mails.at(part); });
    streamed.DecodeFromStream(again);
    if (streamed.Attachments().Count() != 1 || streamed.Attachments().Items(0).Data() != data) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    static const bool installed = (InstallMessageDecoder(), true);
    (void)installed;
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    if (bytes[0] & 1) AnyFile(input.substr(0, 4096), bytes[0] >> 1);
    else AnyText(input);
    return 0;
}
