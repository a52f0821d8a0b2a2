#include "replies/fetched_replies.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include "base/file_util.h"
#include "base/platform.h"
#include "base/string_list.h"
#include "base/text_util.h"
#include "base/sha256.h"
#include "incoming/internet_files.h"
#include "incoming/piece_stream.h"
#include "mail/mail_text.h"
#include "replies/parts_pack.h"
#include "replies/provider_verdict.h"
#include "replies/reply_kind.h"
#include "replies/reply_screen.h"
#include "replies/subject_part.h"

namespace {

constexpr std::string_view kHandledTitle = "Quillo handled replies";
constexpr std::size_t kShownLimit = 200;
constexpr std::size_t kNamesListed = 10;

bool IsPartFileName(std::string_view name)
{
    return name.ends_with(FetchedReplies::kPartExtension) &&
           IsContentHash(name.substr(0, name.size() - FetchedReplies::kPartExtension.size()));
}

std::int64_t Today() { return static_cast<std::int64_t>(std::time(nullptr) / (24 * 60 * 60)); }

// A content's hash, or a reply's Message-ID.
bool IsHandledEntry(std::string_view entry) { return IsContentHash(entry) || IsMessageId(entry); }

std::string Shown(std::string_view subject)
{
    if (subject.empty()) return "(no subject)";
    std::string shown = mstext::OneLine(subject.substr(0, kShownLimit));
    if (subject.size() > kShownLimit) shown += "...";
    return shown;
}

// The first names, then how many more: a mail may hold thousands of files.
std::string FileNames(const std::vector<std::string>& paths)
{
    std::string names;
    for (std::size_t i = 0; i < std::min(paths.size(), kNamesListed); ++i)
        names += (i == 0 ? "" : ", ") + mstext::FileNamePart(paths[i]);
    if (paths.size() > kNamesListed) names += " and " + std::to_string(paths.size() - kNamesListed) + " more";
    return names;
}

}  // namespace

FetchedReplies::FetchedReplies(std::string partsFolder, std::string downloadsFolder, ReplyFiles::LogLines log)
    : partsFolder_(std::move(partsFolder)), target_{std::move(downloadsFolder), TakenNames::Number, std::move(log)}
{
    const std::string path = platform::FolderPrefix(partsFolder_) + std::string(kHandledFile);
    try {
        const std::int64_t today = Today();
        for (const auto& line : SplitLines(ReadWholeFile(path))) {
            // "entry day"; a line of an earlier version has no day and counts from today.
            const std::size_t blank = line.find(' ');
            const std::string entry = line.substr(0, blank);
            const std::int64_t day = blank == std::string::npos ? today : StrToIntOrZero(line.substr(blank + 1));
            if (!IsHandledEntry(entry) || today - day > kHandledDays || day > today + 1) {
                handledChanged_ = true;
                continue;
            }
            if (handled_.insert(entry).second) handledOrder_.emplace_back(entry, day);
        }
        TrimHandled();
    } catch (const std::exception& e) {
        // Written over, the record would forget what it holds.
        handledUnreadable_ = true;
        report_.problems.push_back("The record of handled replies cannot be read: " + mstext::OneLine(e.what()));
    }
}

bool FetchedReplies::AddMail(std::string text)
{
    std::string shown = "(a mail)";
    target_.hostUrl.clear();
    try {
        PieceStream stream({text});
        const SavedMail facts = ScanOneMail(stream);
        shown = Shown(facts.subject);
        const std::string_view header = mstext::HeaderOf(text);
        std::string request, gateway;
        if (requests_) {
            const ReplyTie tie = TieOfReply(header, *requests_);
            if (!tie.request) {
                report_.logLines.push_back("Reply: answers no request sent from here, left alone: " + shown);
                return true;
            }
            request = tie.request->id;
            gateway = tie.request->gateway;
            target_.hostUrl = tie.request->url;
            // The provider's filtering is its own business: noted, not acted on.
            if (const std::string note = ProviderDkimFailureNote(header); !note.empty())
                report_.logLines.push_back("Reply: " + note + ": " + shown);
        }
        const std::string messageId = MessageIdOf(header);
        const std::string hash = ReplyContentHash(facts.subject, text);
        if (handled_.contains(hash)) {
            report_.logLines.push_back("Reply: handled before, skipped: " + shown);
            return true;
        }
        ClassifiedReply reply = ClassifyReply(text, facts);
        switch (reply.kind) {
        case ReplyKind::Part:
            KeepPart(hash, text, facts, request);
            Handled(messageId);  // kept: a later fetch need not fetch it again
            return true;  // Finish tells how far its file is
        case ReplyKind::Refused:
            report_.problems.push_back(reply.text);
            report_.logLines.push_back("Reply: refused: " + reply.text);
            break;
        case ReplyKind::File:
            report_.logLines.push_back("Reply: saved " + FileNames(SaveFiles(reply.message->Attachments(), shown)) +
                                       " from " + shown);
            break;
        case ReplyKind::Page: {
            const std::string& folder = target_.folder;
            platform::CreateFolder(folder);
            const std::string path = platform::FolderPrefix(folder) + FreeNameInFolder(folder, reply.text);
            const std::string content = reply.message->Body().Text();
            platform::ReplaceFileContent(path, content);
            MarkFromInternet(path, target_.hostUrl);
            report_.written.emplace_back(path, content.size());
            report_.pages.push_back(path);
            std::string line = "Reply: page saved as " + mstext::FileNamePart(path);
            if (reply.message->Attachments().Count() > 0) {
                const auto originals = SaveFiles(reply.message->Attachments(), shown);
                report_.originals.insert(report_.originals.end(), originals.begin(), originals.end());
                line += ", its original as " + FileNames(originals);
            }
            report_.logLines.push_back(line + ": " + shown);
            break;
        }
        case ReplyKind::Error:
            report_.errors.push_back(gateway.empty() ? reply.text : gateway + ": " + reply.text);
            report_.logLines.push_back("Reply: an error reply: " + shown);
            break;
        }
        if (!request.empty()) report_.requests[request].complete = true;
        Handled(hash);
        Handled(messageId);
        return true;
    } catch (const std::exception& e) {
        report_.problems.push_back(shown + ": " + mstext::OneLine(e.what()));
        report_.logLines.push_back("Reply: not handled: " + shown + ": " + mstext::OneLine(e.what()));
        return false;
    }
}

FetchedRepliesReport FetchedReplies::Finish()
{
    DecodeCompleteFiles();
    MakePartsDurable();
    SaveHandled();
    for (const auto& [path, size] : report_.written)
        if (OpensAsProgram(mstext::FileNamePart(path)))
            report_.notes.push_back(OpensAsProgramWarning(mstext::FileNamePart(path)));
    grown_.clear();
    durableWritten_ = 0;
    return std::exchange(report_, {});
}

std::vector<std::string> FetchedReplies::StillWaiting() const
{
    std::vector<std::string> lines;
    for (const auto& [file, line] : stillWaiting_) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> FetchedReplies::SaveFiles(const TmsAttList& files, const std::string& shown)
{
    SaveContext context{target_.hostUrl};
    const auto paths = SaveDownloads(files, target_.folder, TakenNames::Number, nullptr, &context);
    for (std::size_t i = 0; i < paths.size(); ++i)
        report_.written.emplace_back(paths[i], files.Items(static_cast<int>(i)).Data().size());
    if (context.refused) report_.problems.push_back(shown + ": " + RefusedFilesText(context.refused));
    return paths;
}

// Appended to the pack of its file's parts: the same part fetched twice
// is kept once.
void FetchedReplies::KeepPart(const std::string& hash, const std::string& text, SavedMail facts,
                              const std::string& request)
{
    const SubjectPart part = PartOfSubject(facts.subject);
    grown_.insert(PartsPackName(part.stem, part.total, request));
    const std::string number = "part " + std::to_string(part.index) + " of " + std::to_string(part.total);
    ListKeptParts();
    if (keptHashes_.contains(hash)) {
        report_.logLines.push_back("Reply: " + number + " was kept already: " + Shown(facts.subject));
        return;
    }
    const std::string name = PartsPackName(part.stem, part.total, request);
    const std::string path = platform::FolderPrefix(partsFolder_) + name;
    if (unflushed_.empty()) platform::CreateFolder(partsFolder_);  // the check's first part
    if (closedPacks_.contains(name)) throw std::runtime_error("No part can be added to the file " + path);
    std::uint64_t& size = packSizes_[name];
    const std::string header = PartsPackHeader(hash, text.size(), size == 0);
    try {
        platform::AppendToFile(path, {header, text, kPartsPackTail});
    } catch (...) {
        // What the failed write left at the pack's end is cut off when the
        // folder is listed again, before the next part is appended.
        listed_ = false;
        throw;
    }
    const std::uint64_t offset = size + header.size();
    size = offset + text.size() + kPartsPackTail.size();
    facts.offset = offset;
    kept_.push_back(KeptPart{name, hash, offset, text.size(), std::move(facts), request});
    keptHashes_.insert(hash);
    unflushed_.insert(name);
    report_.logLines.push_back("Reply: " + number + " kept: " + Shown(kept_.back().facts->subject));
}

void FetchedReplies::ListKeptParts()
{
    if (listed_) return;
    kept_.clear();
    keptHashes_.clear();
    packSizes_.clear();
    closedPacks_.clear();
    for (const std::string& name : platform::FilesInFolder(partsFolder_)) {
        if (name.ends_with(kPartsPackExtension)) {
            TakePack(name);
        } else if (IsPartFileName(name)) {
            const std::string hash = name.substr(0, kContentHashDigits);
            kept_.push_back(KeptPart{name, hash, 0, 0, std::nullopt});
            keptHashes_.insert(hash);
        }
    }
    listed_ = true;
}

// The sound records of a pack. A record that a crash cut short is cut off,
// so that the next part follows the last sound one. A pack that cannot be
// opened waits for a later check; it, a file that is no pack and a pack
// whose end could not be cut off take no part.
void FetchedReplies::TakePack(const std::string& name)
{
    const std::string path = platform::FolderPrefix(partsFolder_) + name;
    PartsPackContents pack;
    {
        std::ifstream in(path, std::ios::binary);
        if (in) pack = ReadPartsPack(in);
    }
    if (!pack.ours) {
        closedPacks_.insert(name);
        return;
    }
    try {
        if (pack.soundEnd < pack.size) platform::TruncateFile(path, pack.soundEnd);
        packSizes_[name] = pack.soundEnd;
    } catch (const std::runtime_error&) {
        closedPacks_.insert(name);
    }
    for (PackedPart& part : pack.parts) {
        keptHashes_.insert(part.hash);
        kept_.push_back(KeptPart{name, std::move(part.hash), part.offset, part.length, std::nullopt});
    }
}

// What each kept part is, read once: the parts kept in this check are
// known already. A part that cannot be read waits for a later check.
void FetchedReplies::ScanKeptParts()
{
    const std::string prefix = platform::FolderPrefix(partsFolder_);
    std::string opened;
    std::ifstream in;
    std::set<std::string> damaged;
    for (KeptPart& part : kept_) {
        if (part.facts || part.damaged) continue;
        if (part.file != opened || !in) {
            in = std::ifstream(prefix + part.file, std::ios::binary);
            opened = part.file;
        }
        if (!in) continue;
        if (part.file.ends_with(kPartExtension)) {
            part.facts = ScanOneMail(in);
            continue;
        }
        SavedMail place;
        place.offset = part.offset;
        place.length = part.length;
        try {
            const std::string text = ReadSavedMail(in, place);
            PieceStream stream({text});
            SavedMail facts = ScanOneMail(stream);
            // Bytes changed on the disk would decode into a shorter or a
            // wrong file: the record is left out, and a new copy of its
            // part is taken when it comes.
            if (ReplyContentHash(facts.subject, text) != part.hash) {
                part.damaged = true;
                damaged.insert(part.hash);
                report_.problems.push_back("A kept part of " + Shown(facts.subject) +
                                           " was changed on the disk; it waits for the part again");
                continue;
            }
            if (requests_) {
                const ReplyTie tie = TieOfReply(mstext::HeaderOf(text), *requests_);
                if (tie.request) part.request = tie.request->id;
            }
            facts.offset += part.offset;
            part.facts = std::move(facts);
        } catch (const std::runtime_error&) {
            // The file changed since it was listed: the part waits, and the
            // stream, failed, is opened again for the next one.
        }
    }
    for (const KeptPart& part : kept_)
        if (!part.damaged) damaged.erase(part.hash);
    for (const std::string& hash : damaged) keptHashes_.erase(hash);
}

// A file whose every part was handled is one whose removal failed after its
// split file was decoded: it goes now, and is not decoded again.
void FetchedReplies::RemoveHandledFiles()
{
    std::set<std::string> files, waiting;
    for (const KeptPart& part : kept_) (handled_.contains(part.hash) ? files : waiting).insert(part.file);
    for (const std::string& file : waiting) files.erase(file);
    if (!files.empty()) RemoveFiles(files);
}

void FetchedReplies::RemoveFiles(const std::set<std::string>& files)
{
    const std::string prefix = platform::FolderPrefix(partsFolder_);
    for (const auto& name : files)
        if (platform::RemoveFile(prefix + name)) {
            packSizes_.erase(name);
            closedPacks_.erase(name);
        }
    std::erase_if(kept_, [&](const KeptPart& part) {
        if (!files.contains(part.file)) return false;
        keptHashes_.erase(part.hash);
        return true;
    });
}

// The packs this check appended to that still wait for other parts go to
// the disk together, after the joins and before the mails are remembered
// as read. A pack joined in the same check never waits for the disk: its
// file does.
void FetchedReplies::MakePartsDurable()
{
    const std::string prefix = platform::FolderPrefix(partsFolder_);
    for (const std::string& name : std::exchange(unflushed_, {})) {
        if (!packSizes_.contains(name)) continue;
        try {
            platform::MakeDurable(prefix + name);
        } catch (const std::exception& e) {
            report_.problems.push_back(mstext::OneLine(e.what()));
        }
    }
}

// Every file saved so far is on the disk before the record counts the
// mails it came from as handled: a power cut must not take the file while
// the record, or the removal of its parts, stays.
void FetchedReplies::MakeWrittenDurable()
{
    for (; durableWritten_ < report_.written.size(); ++durableWritten_) {
        try {
            platform::MakeDurable(report_.written[durableWritten_].first);
        } catch (const std::exception& e) {
            report_.problems.push_back(mstext::OneLine(e.what()));
        }
    }
}

// Every file whose parts are all there is decoded; its part files go, and
// with them other copies of its parts that came with other texts (they
// would otherwise wait as a file that never completes). A file whose
// parts hold nothing that decodes never will: its parts go as well. Only
// when reading or writing failed do they stay for the next try.
void FetchedReplies::DecodeCompleteFiles()
{
    try {
        ListKeptParts();
        RemoveHandledFiles();
        ScanKeptParts();
        // Each pack is the parts of one file for one request, and is joined
        // on its own; parts kept a file each by earlier versions join the
        // pack of no request. Copies: a join removes its parts from kept_.
        std::map<std::string, std::vector<KeptPart>> groups;
        for (const KeptPart& part : kept_) {
            if (!part.facts || handled_.contains(part.hash)) continue;
            if (!part.file.ends_with(kPartExtension)) {
                groups[part.file].push_back(part);
                continue;
            }
            const SubjectPart subject = PartOfSubject(part.facts->subject);
            groups[PartsPackName(subject.stem, subject.total)].push_back(part);
        }
        for (const auto& [pack, parts] : groups) DecodeGroup(pack, parts);
        ExpireWaitingPacks();
    } catch (const std::exception& e) {
        report_.problems.push_back("The parts of split files: " + mstext::OneLine(e.what()));
    }
}

// Packs that wait too long, or beyond the folder's bound, go, the oldest
// first: parts of a file that never completes must not fill the disk.
void FetchedReplies::ExpireWaitingPacks()
{
    const std::string prefix = platform::FolderPrefix(partsFolder_);
    const std::int64_t now = std::time(nullptr);
    std::vector<std::pair<std::int64_t, std::string>> byAge;  // last written, name
    std::uint64_t bytes = 0;
    for (const auto& [name, size] : packSizes_) {
        byAge.emplace_back(platform::FileWriteTime(prefix + name), name);
        bytes += size;
    }
    std::sort(byAge.begin(), byAge.end());
    std::set<std::string> aged, overflow;
    for (const auto& [written, name] : byAge) {
        const bool old = written > 0 && now - written > kPackKeptDays * 24 * 60 * 60;
        const bool over = byAge.size() - aged.size() - overflow.size() > kMostWaitingPacks || bytes > kMostWaitingBytes;
        if (!old && !over) break;
        (old ? aged : overflow).insert(name);
        bytes -= packSizes_[name];
    }
    const auto tell = [this](std::size_t count, const std::string& why) {
        if (count == 0) return;
        report_.notes.push_back("The parts of " + std::to_string(count) + (count == 1 ? " file" : " files") +
                                " that waited for the rest were removed: " + why);
    };
    tell(aged.size(), "they waited more than " + std::to_string(kPackKeptDays) + " days");
    tell(overflow.size(), "the parts folder holds no more");
    aged.merge(overflow);
    if (!aged.empty()) RemoveFiles(aged);
}

void FetchedReplies::DecodeGroup(const std::string& pack, const std::vector<KeptPart>& parts)
{
    const std::string prefix = platform::FolderPrefix(partsFolder_);
    target_.hostUrl.clear();
    for (const KeptPart& part : parts)
        if (const SentRequest* request = requests_ && !part.request.empty() ? requests_->Find(part.request) : nullptr)
            target_.hostUrl = request->url;
    SplitFileSorter sorter(SplitFileSorter::Grouping::ByStemAndCount);
    std::map<std::pair<std::string, int>, std::set<std::string>> filesOf;
    std::map<std::pair<std::string, int>, std::vector<std::string>> hashesOf;
    std::map<std::pair<std::string, std::uint64_t>, std::string> hashAt;  // by file and offset
    for (const KeptPart& part : parts) {
        const SubjectPart subject = PartOfSubject(part.facts->subject);
        const std::pair key{subject.stem, subject.total};
        filesOf[key].insert(part.file);
        hashesOf[key].push_back(part.hash);
        hashAt[{prefix + part.file, part.facts->offset}] = part.hash;
        sorter.Add(MailSource{prefix + part.file, *part.facts, {}, true});
    }
    for (const SplitFile& file : sorter.Files()) {
        const std::pair key{file.stem, file.total};
        const bool grown = grown_.contains(pack);
        if (grown) everGrown_.insert(pack);
        const std::string shown = Shown(file.name);
        const std::string count = std::to_string(file.total) + (file.total == 1 ? " part" : " parts");
        TellRequest(parts, file);
        stillWaiting_.erase({pack, file.name});
        if (!file.Complete()) {
            if (everGrown_.contains(pack)) stillWaiting_[{pack, file.name}] = WaitingPartsText(file);
            if (grown) {
                report_.logLines.push_back("Reply: " + shown + " waits: " + std::to_string(file.parts.size()) +
                                           " of " + count + " are here");
                report_.waiting.push_back(WaitingPartsText(file));
            }
            continue;
        }
        ReplyFilesReport decoded;
        PartSources joined;
        const SplitFileDecoded result = DecodeSplitFile(file, target_, decoded, &joined);
        // Told in the check that brought a part; they wait for the user.
        if (result == SplitFileDecoded::Mixed) {
            if (!grown) continue;
            report_.problems.insert(report_.problems.end(), decoded.problems.begin(), decoded.problems.end());
            report_.logLines.push_back("Reply: " + shown + ": the parts of two copies stay");
            continue;
        }
        report_.written.insert(report_.written.end(), decoded.written.begin(), decoded.written.end());
        report_.problems.insert(report_.problems.end(), decoded.problems.begin(), decoded.problems.end());
        if (result == SplitFileDecoded::Failed) {
            report_.logLines.push_back("Reply: " + shown + " not decoded; its parts stay");
            continue;
        }
        report_.logLines.push_back(result == SplitFileDecoded::Written
                                       ? "Reply: " + shown + " decoded from " + count
                                       : "Reply: " + shown + ": its " + count + " hold no file and are removed");
        // Remembered before the parts go: a crash in between decodes
        // the file again rather than losing it. Of a part that came with
        // different texts, only the copy joined counts as handled.
        if (result == SplitFileDecoded::Written) {
            std::set<std::string> used;
            for (const MailSource* source : joined) used.insert(hashAt[{source->path, source->mail.offset}]);
            if (used != std::set(hashesOf[key].begin(), hashesOf[key].end())) {
                hashesOf[key].assign(used.begin(), used.end());
                report_.logLines.push_back("Reply: " + shown + ": joined from the copies that make the whole file; " +
                                           "the other copies were left out");
            }
        }
        for (const auto& hash : hashesOf[key]) Handled(hash);
        SaveHandled();
        RemoveFiles(filesOf[key]);
    }
}

// How far the request of a pack's parts (none for parts kept by earlier
// versions) is: all its parts came, or so many of them.
void FetchedReplies::TellRequest(const std::vector<KeptPart>& parts, const SplitFile& file)
{
    const auto tied = std::find_if(parts.begin(), parts.end(), [](const KeptPart& part) { return !part.request.empty(); });
    if (tied == parts.end()) return;
    RequestReplies& replies = report_.requests[tied->request];
    if (replies.complete) return;
    replies.complete = file.Complete();
    replies.partsHere = static_cast<int>(file.parts.size());
    replies.partsTotal = file.total;
}

void FetchedReplies::Handled(const std::string& entry)
{
    if (!IsHandledEntry(entry) || !handled_.insert(entry).second) return;
    handledOrder_.emplace_back(entry, Today());
    TrimHandled();
    handledChanged_ = true;
}

// The record keeps 60 days; the bound on its size only holds memory in
// check, since only replies to requests from here are ever recorded.
void FetchedReplies::TrimHandled()
{
    while (handledOrder_.size() > kHandledKept) {
        handled_.erase(handledOrder_.front().first);
        handledOrder_.pop_front();
        handledChanged_ = true;
    }
}

std::unordered_set<std::string> FetchedReplies::HandledIds() const
{
    std::unordered_set<std::string> ids;
    for (const auto& entry : handled_)
        if (entry.starts_with('<')) ids.insert(entry);
    return ids;
}

void FetchedReplies::SaveHandled()
{
    MakeWrittenDurable();
    if (!handledChanged_ || handledUnreadable_) return;
    std::string text = std::string(kHandledTitle) + "\r\n";
    for (const auto& [entry, day] : handledOrder_) text += entry + " " + std::to_string(day) + "\r\n";
    try {
        platform::CreateFolder(partsFolder_);
        platform::ReplaceFileContent(platform::FolderPrefix(partsFolder_) + std::string(kHandledFile), text);
        handledChanged_ = false;
    } catch (const std::exception& e) {
        report_.problems.push_back("The record of handled replies: " + mstext::OneLine(e.what()));
    }
}

std::string ReplyContentHash(const std::string& subject, std::string_view text)
{
    Sha256 hash;
    hash.Add(subject);
    hash.Add("\n");
    hash.Add(mstext::BodyOf(text));
    return HexDigest(hash.Finish(), kContentHashDigits / 2);
}

std::string SizeText(std::uint64_t bytes)
{
    if (bytes < 1024) return std::to_string(bytes) + " B";
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // 1023.96 KB shows as 1.0 MB, not as 1024.0 KB.
    while (unit + 1 < std::size(kUnits) && std::round(value * 10) >= 10240) {
        value /= 1024;
        ++unit;
    }
    const auto tenths = static_cast<std::uint64_t>(std::llround(value * 10));
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[unit];
}

std::string ReportText(const FetchedRepliesReport& report)
{
    std::string text;
    const auto section = [&text](const std::string& title, const std::vector<std::string>& lines) {
        if (lines.empty()) return;
        if (!text.empty()) text += "\r\n\r\n";
        text += title;
        for (std::size_t i = 0; i < lines.size() && i < kErrorsShown; ++i)
            text += (title.empty() && i == 0 ? "" : "\r\n") + lines[i];
        if (lines.size() > kErrorsShown) text += "\r\n... and " + std::to_string(lines.size() - kErrorsShown) + " more";
    };
    section("A gateway did not serve a request:", report.errors);
    section("Not decoded:", report.problems);
    section("", report.notes);
    return text;
}

std::string DownloadedText(const FetchedRepliesReport& report)
{
    if (report.written.empty()) return {};
    std::uint64_t total = 0;
    for (const auto& [path, size] : report.written) total += size;
    // A page's original is told with its page, not as a file of its own.
    const auto in = [](const std::vector<std::string>& list, const std::string& path) {
        return std::find(list.begin(), list.end(), path) != list.end();
    };
    std::vector<std::string> shown;
    std::size_t pages = 0;
    for (const auto& [path, size] : report.written) {
        if (in(report.originals, path)) continue;
        shown.push_back(path);
        if (in(report.pages, path)) ++pages;
    }
    const std::size_t count = shown.size();
    const auto counted = [](std::size_t n, const char* one) {
        return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
    };
    const std::string files = count - pages == 0 ? "" : counted(count - pages, "file");
    const std::string what = pages == 0 ? files : counted(pages, "page") + (files.empty() ? "" : " and " + files);
    std::string text = "Downloaded " + (count == 1 ? mstext::FileNamePart(shown.front()) : what) + " (" +
                       SizeText(total) + ")";
    // Every file by name, as far as a balloon holds them.
    std::size_t named = 0;
    if (count > 1) {
        text += ":";
        for (; named < count; ++named) {
            const std::string name = mstext::FileNamePart(shown[named]);
            // Room is left for " and 9999 more".
            if (text.size() + name.size() + 2 + 16 > kBalloonNames) break;
            text += (named == 0 ? " " : ", ") + name;
        }
        if (named < count) text += (named == 0 ? " " : " and ") + std::to_string(count - named) + " more";
    }
    std::vector<std::string> running;
    for (const auto& [path, size] : report.written)
        if (OpensAsProgram(mstext::FileNamePart(path))) running.push_back(mstext::FileNamePart(path));
    if (!running.empty())
        text += "\r\nCareful: " + running.front() +
                (running.size() == 1 ? "" : " and " + std::to_string(running.size() - 1) + " more") +
                " run or lead elsewhere when opened";
    return text;
}

std::string ArrivedText(const FetchedRepliesReport& report)
{
    std::string text = DownloadedText(report);
    for (std::size_t i = 0; i < report.waiting.size() && i < kWaitingShown; ++i)
        text += (text.empty() ? "" : "\r\n") + report.waiting[i];
    if (report.waiting.size() > kWaitingShown)
        text += "\r\n... and " + std::to_string(report.waiting.size() - kWaitingShown) + " more files wait for parts";
    return text;
}
