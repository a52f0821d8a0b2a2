#include "replies/reply_files.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "base/sha256.h"
#include "incoming/decoder_wizard.h"
#include "incoming/part_joiner.h"
#include "incoming/joined_parts_stream.h"
#include "mail/mail_text.h"

namespace {

constexpr std::size_t kListed = 20;
// Different texts of one part number tried, at most: more are a flood.
constexpr std::size_t kMostCopies = 4;

std::uint64_t FileSize(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<std::uint64_t>(in.tellg()) : 0;
}

// The texts of mails, read from their files through one stream kept open
// while the mails come from the same file: a split file's parts may all
// sit in one.
class MailTexts {
public:
    std::string Text(const MailSource& source)
    {
        if (source.path.empty()) return source.text;
        if (source.path != path_ || !in_) {
            in_ = std::ifstream(source.path, std::ios::binary);
            path_ = source.path;
        }
        if (!in_) throw std::runtime_error("cannot open " + source.path);
        return ReadSavedMail(in_, source.mail);
    }

private:
    std::string path_;
    std::ifstream in_;
};

std::string NameOf(const std::string& path)
{
    return mstext::FileNamePart(path);
}

// The first kListed lines, then one that counts the rest.
std::string Listed(const std::vector<std::string>& lines)
{
    std::string text;
    for (std::size_t i = 0; i < std::min(lines.size(), kListed); ++i) text += "\r\n" + lines[i];
    if (lines.size() > kListed) text += "\r\n... and " + std::to_string(lines.size() - kListed) + " more";
    return text;
}

// The texts of a split file's parts, in order, each read from its file
// whenever it is needed. A text read again must be the one scanned: a file
// changed in between would otherwise be joined from other lines than the
// ones the joiner marked. Texts in files that are never changed are not
// checked.
class PartTexts {
public:
    PartTexts(PartSources sources, MailTexts& mails) : mails_(mails), sources_(std::move(sources)) {}

    // Scans every part; false when the first has no begin line.
    bool Scan(PartJoiner& joiner)
    {
        for (std::size_t part = 0; part < sources_.size(); ++part) {
            const std::string text = mails_.Text(*sources_[part]);
            hashes_.push_back(Hash(part, text));
            if (part > 0) joiner.ScanPart(text);
            else if (!joiner.ScanFirstPart(text)) return false;
        }
        return true;
    }

    std::string ReadAgain(std::size_t part)
    {
        std::string text = mails_.Text(*sources_.at(part));
        if (Hash(part, text) != hashes_.at(part)) throw std::runtime_error("The file changed while it was read");
        return text;
    }

private:
    std::size_t Hash(std::size_t part, std::string_view text) const
    {
        return sources_[part]->unchanging ? 0 : std::hash<std::string_view>{}(text);
    }

    MailTexts& mails_;
    PartSources sources_;
    std::vector<std::size_t> hashes_;
};

PartSources SourcesOf(const SplitFile& file)
{
    PartSources sources;
    for (const auto& entry : file.parts) sources.push_back(&entry.second);
    return sources;
}

std::array<std::uint8_t, 32> BodyDigest(const MailSource& source, MailTexts& mails)
{
    Sha256 digest;
    digest.Add(mstext::BodyOf(mails.Text(source)));
    return digest.Finish();
}

// The different texts of each part number that came more than once with
// different texts, in the order they came. What is compared is kept as
// digests: a flood of copies costs its reading, not its size.
using PartCopies = std::map<int, std::vector<const MailSource*>>;

PartCopies DifferentCopies(const SplitFile& file, MailTexts& mails)
{
    std::map<int, std::vector<std::array<std::uint8_t, 32>>> digests;
    PartCopies copies;
    for (const auto& [index, again] : file.repeats) {
        auto& seen = digests[index];
        auto& texts = copies[index];
        if (seen.empty()) {
            seen.push_back(BodyDigest(file.parts.at(index), mails));
            texts.push_back(&file.parts.at(index));
        }
        const auto digest = BodyDigest(again, mails);
        if (std::find(seen.begin(), seen.end(), digest) != seen.end()) continue;
        seen.push_back(digest);
        texts.push_back(&again);
    }
    std::erase_if(copies, [](const auto& entry) { return entry.second.size() < 2; });
    return copies;
}

// The byte count on a gateway's first body line of a split file, "big.bin:
// 9000 bytes in 3 mails", before its begin line; none when it has none.
std::optional<std::uint64_t> AnnouncedSize(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (IsBeginLine(line)) break;
        const std::size_t colon = line.rfind(": ");
        const std::size_t words = line.find(" bytes in ", colon);
        if (colon == std::string_view::npos || words == std::string_view::npos) continue;
        const std::string_view digits = line.substr(colon + 2, words - colon - 2);
        std::uint64_t size = 0;
        const auto [end_, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
        if (error == std::errc() && end_ == digits.data() + digits.size() && !digits.empty()) return size;
    }
    return std::nullopt;
}

// The bytes the uuencoded file in a joined text decodes to; none when it
// has no end, or a short data line is followed by more data (lines of two
// copies joined).
std::optional<std::uint64_t> DecodedSize(std::istream& joined)
{
    std::string line;
    bool begun = false, shortSeen = false;
    std::uint64_t size = 0;
    while (std::getline(joined, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!begun) {
            begun = IsBeginLine(line);
            continue;
        }
        if (IsEndLine(line)) return size;
        if (line.empty()) continue;
        const unsigned count = (static_cast<unsigned char>(line[0]) - 32u) & 63u;
        if (count > 0 && shortSeen) return std::nullopt;
        shortSeen = shortSeen || count < 45;
        size += count;
    }
    return std::nullopt;
}

// Whether one set of copies joins into the file its first part announces:
// its end is there, every data line is full but the last, and it has the
// byte count the gateway gives, where it gives one.
bool JoinsWhole(const PartSources& sources, MailTexts& mails)
{
    PartTexts texts(sources, mails);
    PartJoiner joiner;
    if (!texts.Scan(joiner) || !joiner.Complete()) return false;
    JoinedPartsStream joined(joiner, [&texts](std::size_t part) { return texts.ReadAgain(part); });
    const auto size = DecodedSize(joined);
    joined.ThrowIfFailed();
    const std::string first = mails.Text(*sources.front());
    const auto announced = AnnouncedSize(mstext::BodyOf(first));
    return size && (!announced || *announced == *size);
}

// Of a split file whose part numbers came with different texts, the one
// set of copies that joins whole: set r takes each such part's r-th text
// (its last where it has fewer). None when no set or several sets do.
std::optional<PartSources> SetThatJoins(const SplitFile& file, const PartCopies& copies, MailTexts& mails)
{
    std::size_t sets = 0;
    for (const auto& [index, texts] : copies) sets = std::max(sets, texts.size());
    if (sets > kMostCopies) return std::nullopt;
    std::optional<PartSources> found;
    for (std::size_t set = 0; set < sets; ++set) {
        PartSources sources;
        for (const auto& [index, part] : file.parts) {
            const auto copy = copies.find(index);
            sources.push_back(copy == copies.end() ? &part : copy->second[std::min(set, copy->second.size() - 1)]);
        }
        if (!JoinsWhole(sources, mails)) continue;
        if (found) return std::nullopt;
        found = std::move(sources);
    }
    return found;
}

void Written(const std::vector<std::string>& paths, const SaveContext& context, const std::string& shown,
             ReplyFilesReport& report)
{
    for (const auto& path : paths) report.written.emplace_back(path, FileSize(path));
    if (context.refused) report.problems.push_back(shown + ": " + RefusedFilesText(context.refused));
}

}  // namespace

SplitFileDecoded DecodeSplitFile(const SplitFile& file, const DownloadsTarget& target, ReplyFilesReport& report,
                                 PartSources* joinedParts)
{
    const std::string shown = mstext::OneLine(file.name);
    try {
        MailTexts mails;
        PartSources sources = SourcesOf(file);
        if (const PartCopies copies = DifferentCopies(file, mails); !copies.empty()) {
            auto set = SetThatJoins(file, copies, mails);
            if (!set) {
                report.problems.push_back(shown + ": part " + std::to_string(copies.begin()->first) + " of " +
                                          std::to_string(file.total) +
                                          " came twice with different contents; the parts of two copies are not joined");
                return SplitFileDecoded::Mixed;
            }
            sources = std::move(*set);
        }
        if (joinedParts) *joinedParts = sources;
        PartTexts texts(std::move(sources), mails);
        PartJoiner joiner;
        if (!texts.Scan(joiner)) {
            report.problems.push_back(shown + ": part 1 has no begin line");
            return SplitFileDecoded::Undecodable;
        }
        RemovedLinesLog removed;
        SaveContext context{target.hostUrl};
        JoinedPartsStream joined(joiner, [&texts](std::size_t part) { return texts.ReadAgain(part); },
                                 [&removed](std::string_view line) { removed.Add(line); });
        const auto written =
            DecodeIntoFolder(joined, target.folder, [&joined] { joined.ThrowIfFailed(); }, target.taken, &context);
        if (const auto lines = removed.Lines(); !lines.empty() && target.log) target.log(lines);
        if (!written) {
            report.problems.push_back(shown + ": the parts hold no file that decodes");
            return SplitFileDecoded::Undecodable;
        }
        Written(*written, context, shown, report);
        return SplitFileDecoded::Written;
    } catch (const std::exception& e) {
        report.problems.push_back(shown + ": " + mstext::OneLine(e.what()));
        return SplitFileDecoded::Failed;
    }
}

bool LacksFilesEnd(std::string_view text)
{
    PartJoiner whole;
    return whole.ScanFirstPart(text) && !whole.Complete();
}

void DecodeSingleFile(const MailSource& source, const DownloadsTarget& target, ReplyFilesReport& report)
{
    try {
        std::string text = MailTexts().Text(source);
        if (!source.mail.beginName.empty() && LacksFilesEnd(text)) {
            report.problems.push_back(mstext::OneLine(source.mail.beginName) + ": the file's end is missing");
            return;
        }
        std::istringstream stream(std::move(text));
        SaveContext context{target.hostUrl};
        if (const auto written = DecodeIntoFolder(stream, target.folder, {}, target.taken, &context))
            Written(*written, context, mstext::OneLine(source.mail.subject), report);
    } catch (const std::exception& e) {
        report.problems.push_back(mstext::OneLine(source.mail.subject) + ": " + mstext::OneLine(e.what()));
    }
}

std::string ReplyFilesReport::Text(const std::string& downloadsFolder) const
{
    std::string text;
    if (!written.empty()) {
        std::vector<std::string> lines;
        for (const auto& [path, size] : written) lines.push_back(NameOf(path) + " (" + std::to_string(size) + " bytes)");
        text = "Decoded into " + downloadsFolder + ":\r\n" + Listed(lines);
    }
    if (!problems.empty()) {
        if (!text.empty()) text += "\r\n\r\n";
        text += "Not decoded:\r\n" + Listed(problems);
    }
    if (text.empty()) text = "No part of a file was found in these mails";
    return text;
}

ReplyFiles::ReplyFiles(std::string downloadsFolder, LogLines log)
    : target_{std::move(downloadsFolder), TakenNames::Replace, std::move(log)}
{
}

ReplyFilesReport ReplyFiles::AddFiles(const std::vector<std::string>& paths)
{
    std::vector<std::string> unread;
    for (const auto& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            unread.push_back(NameOf(path) + ": the file cannot be opened");
            continue;
        }
        ScanMailbox(in, [&](SavedMail mail) { sorter_.Add(MailSource{path, std::move(mail), {}}); });
    }
    ReplyFilesReport report = DecodeReady();
    report.problems.insert(report.problems.begin(), unread.begin(), unread.end());
    return report;
}

ReplyFilesReport ReplyFiles::AddText(std::string text)
{
    std::istringstream in(std::move(text));
    ScanMailbox(in, [&](SavedMail mail) {
        std::string mailText = ReadSavedMail(in, mail);
        sorter_.Add(MailSource{{}, std::move(mail), std::move(mailText)});
    });
    return DecodeReady();
}

std::string ReplyFiles::FirstMissing() const
{
    if (sorter_.Files().empty()) return {};
    const SplitFile& file = sorter_.Files().front();
    return "Part " + std::to_string(file.Missing().front()) + " of " + mstext::OneLine(file.name);
}

ReplyFilesReport ReplyFiles::DecodeReady()
{
    ReplyFilesReport report;
    report.problems = sorter_.Refusals();
    sorter_.ClearRefusals();
    for (const SplitFile& file : sorter_.Files()) {
        if (file.Complete()) DecodeSplitFile(file, target_, report);
        else report.problems.push_back(MissingPartsText(file));
    }
    for (const MailSource& single : sorter_.Singles()) DecodeSingleFile(single, target_, report);
    sorter_.ClearSingles();
    sorter_.RemoveComplete();
    return report;
}

WizardReplyFiles::WizardReplyFiles(std::string downloadsFolder, ReplyFiles::LogLines log)
    : files_(std::move(downloadsFolder), std::move(log))
{
}

std::string WizardReplyFiles::AddFiles(const std::vector<std::string>& paths)
{
    return files_.AddFiles(paths).Text(files_.DownloadsFolder());
}

std::string WizardReplyFiles::AddText(std::string text)
{
    return files_.AddText(std::move(text)).Text(files_.DownloadsFolder());
}

void InstallWizardReplyFiles()
{
    SetReplyFilesFactory([](const std::string& downloadsFolder, ReplyFiles::LogLines log) {
        return std::make_unique<WizardReplyFiles>(downloadsFolder, std::move(log));
    });
}
