#include "incoming/decoder_wizard.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/platform.h"
#include "incoming/internet_files.h"
#include "incoming/piece_stream.h"
#include "mail/safe_name.h"
#include "mail/mail_text.h"
#include "mail/message.h"

namespace {

// "name (n).ext": the number goes before the extension.
std::string NumberedName(const std::string& name, int n)
{
    auto dot = name.rfind('.');
    if (dot == 0 || dot == std::string::npos) dot = name.size();
    return name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
}

// The name cut to fit the path: a Windows path holds at most 259
// characters and a name 255, and room is left for a number " (9999)".
// The extension stays, and no character is cut in two.
std::string FitName(const std::string& name, std::size_t folderLength)
{
    constexpr std::size_t kMostPath = 259, kMostName = 255, kNumberRoom = 7, kMostExtension = 16;
    const std::size_t room = folderLength + kNumberRoom + 8 < kMostPath
                                 ? std::min(kMostName - kNumberRoom, kMostPath - folderLength - kNumberRoom)
                                 : 8;
    if (name.size() <= room) return name;
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot > kMostExtension) dot = name.size();
    const std::string extension = name.substr(dot);
    std::size_t cut = room > extension.size() ? room - extension.size() : 1;
    // Back to the start of a UTF-8 sequence.
    while (cut > 1 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut) + extension;
}

// Names given out one after another, each free of the ones before and,
// when a folder is given, of its files. Numbers already tried for a name
// are not tried again, so thousands of files of one name cost no more than
// as many names.
class FreeNames {
public:
    // `lookInFolder` false: only the names given out count, the folder's
    // files do not; its path still bounds the names' length.
    FreeNames(const std::string& folder, bool lookInFolder)
        : prefix_(platform::FolderPrefix(folder)), folder_(lookInFolder && !folder.empty())
    {
    }

    std::string Next(const std::string& wanted)
    {
        const std::string safe = FitName(wanted, prefix_.size());
        if (Take(safe)) return safe;
        int& n = nextFree_.try_emplace(platform::FileNameKey(safe), 2).first->second;
        std::string name;
        do name = NumberedName(safe, n++);
        while (!Take(name));
        return name;
    }

private:
    bool Take(const std::string& name)
    {
        // The system tells: it compares names in every script's case, and
        // an existing file's short 8.3 name counts as taken.
        const std::string key = platform::FileNameKey(name);
        if (given_.contains(key) || (folder_ && platform::FileExists(prefix_ + name))) return false;
        given_.insert(key);
        return true;
    }

    std::string prefix_;
    bool folder_;
    std::unordered_set<std::string> given_;         // upper case
    std::unordered_map<std::string, int> nextFree_;  // upper case name: the number to try first
};

ReplyFilesFactory& InstalledFactory()
{
    static ReplyFilesFactory factory;
    return factory;
}

}  // namespace

void SetReplyFilesFactory(ReplyFilesFactory factory)
{
    InstalledFactory() = std::move(factory);
}

std::unique_ptr<ReplyFilesInput> NewReplyFilesInput(const std::string& downloadsFolder,
                                                    std::function<void(const std::vector<std::string>&)> log)
{
    return InstalledFactory() ? InstalledFactory()(downloadsFolder, std::move(log)) : nullptr;
}

std::vector<std::string> DownloadNames(const TmsAttList& items, const std::string& folder, TakenNames taken,
                                       std::size_t most)
{
    FreeNames free(folder, taken == TakenNames::Number);
    std::vector<std::string> names;
    for (int i = 0; i < items.Count() && names.size() < most; ++i) {
        std::string name = SafeFileName(items.Items(i).FileName());
        // Left over in the folder, a work file's name is removed by a run.
        if (IsDecodingWorkFileName(name)) name = "_" + name;
        names.push_back(free.Next(name));
    }
    return names;
}

std::string FreeNameInFolder(const std::string& folder, const std::string& name)
{
    return FreeNames(folder, true).Next(name);
}

void RemovedLinesLog::Add(std::string_view line)
{
    if (lines_.size() < DecoderWizard::kRemovedLinesLogged) lines_.push_back("NU:" + std::string(line));
    else ++unlogged_;
}

std::vector<std::string> RemovedLinesLog::Lines() const
{
    std::vector<std::string> lines = lines_;
    if (unlogged_) lines.push_back("NU: " + std::to_string(unlogged_) + " more lines removed, not logged");
    return lines;
}

std::vector<std::string_view> CleanedPieces(const PartJoiner& parts, std::vector<std::string>& removed)
{
    RemovedLinesLog log;
    // The decoder reads the parts where they are: no copy of the joined text
    // is made, in memory or in a work file (writing one and reading it back
    // was the dearest step after the decoding itself).
    auto pieces = parts.JoinedPieces([&log](std::string_view line) { log.Add(line); });
    const auto lines = log.Lines();
    removed.insert(removed.end(), lines.begin(), lines.end());
    return pieces;
}

std::vector<std::string> SaveDownloads(const TmsAttList& items, const std::string& folder, TakenNames taken,
                                       SpilledFiles* spilled, SaveContext* context)
{
    platform::CreateFolder(folder);
    // Each new name costs a look into the folder: one mail of thousands of
    // empty parts must not flood it, nor take minutes.
    const auto names = DownloadNames(items, folder, taken, kMostFilesSaved);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < names.size(); ++i) {
        paths.push_back(platform::FolderPrefix(folder) + names[i]);
        const TmsAttItem& item = items.Items(static_cast<int>(i));
        // Written whole under a temporary name: a crash leaves no half file.
        if (!spilled || !spilled->Save(item, paths.back()))
            platform::ReplaceFileContent(paths.back(), std::string(item.Data()), platform::Durability::Later);
        MarkFromInternet(paths.back(), context ? context->hostUrl : std::string());
    }
    if (context) context->refused += static_cast<std::size_t>(items.Count()) - names.size();
    return paths;
}

std::string RefusedFilesText(std::size_t refused)
{
    return std::to_string(refused) + (refused == 1 ? " more file was" : " more files were") +
           " not saved: one mail or one joined file brings at most " + std::to_string(kMostFilesSaved);
}

std::optional<std::vector<std::string>> DecodeIntoFolder(std::istream& text, const std::string& folder,
                                                         const std::function<void()>& beforeSaving, TakenNames taken,
                                                         SaveContext* context)
{
    // A message of its own, gone before the caller's dialogs let the main
    // window run (its requests fill the main window's message).
    TmsMessage message;
    // Large files go to work files as they are decoded: they are removed
    // with `spilled` unless saved.
    SpilledFiles spilled(folder);
    message.DataSpill = &spilled;
    message.DecodeFromStream(text);
    if (beforeSaving) beforeSaving();
    if (message.Attachments().Count() == 0) return std::nullopt;
    return SaveDownloads(message.Attachments(), folder, taken, &spilled, context);
}

DecoderWizard::DecoderWizard(DecoderWizardWindow& window, std::string programDir)
    : window_(window), programDir_(std::move(programDir))
{
}

void DecoderWizard::Open()
{
    platform::RemoveFile(TempFile());
    partNumber_ = 1;
    partList_.Clear();
    ShowPartPrompt();
}

bool DecoderWizard::FeedsWaitingParts() const
{
    return files_ && partNumber_ == 1 && !files_->FirstMissing().empty();
}

std::string DecoderWizard::PromptText() const
{
    return FeedsWaitingParts() ? files_->FirstMissing() : "Part " + std::to_string(partNumber_);
}

void DecoderWizard::AddFiles(const std::vector<std::string>& paths)
{
    if (!files_ || paths.empty()) return;
    window_.ShowStatus("Reading " + std::to_string(paths.size()) + (paths.size() == 1 ? " file" : " files"));
    const std::string report = files_->AddFiles(paths);
    window_.ShowStatus(PromptText());
    window_.ShowInformation(report);
}

void DecoderWizard::ShowPartPrompt()
{
    window_.ShowStatus(PromptText());
    window_.EmptyClipboard();
    window_.Pause(50);
}

// The subject's part number only warns: it never changes the part expected.
bool DecoderWizard::CheckPartNumber(const std::string& subject)
{
    const int n = PartNumberOfSubject(subject);
    if (n == 0 || n == partNumber_) return true;
    return window_.AcceptUnexpectedPart("Expecting part " + std::to_string(partNumber_) + " but found:\r\n\n" +
                                        subject + "\r\n\nThis is probably incorrect");
}

void DecoderWizard::Next()
{
    // After a failed save every part is here already: the clipboard is not read.
    if (FeedsWaitingParts()) {
        const std::string report = files_->AddText(window_.ClipboardText());
        window_.ShowInformation(report);
        EndStep();
        return;
    }
    std::string clip;
    if (!partList_.Complete()) {
        clip = window_.ClipboardText();
        if (!CheckPartNumber(SubjectOfText(clip))) return;
    }
    try {
        TakePart(std::move(clip));
    } catch (...) {
        try {
            EndStep();
        } catch (...) {
            // the first failure is the one to report
        }
        throw;
    }
    EndStep();
}

void DecoderWizard::TakePart(std::string clip)
{
    if (!partList_.Complete()) {
        if (partNumber_ > 1) {
            partList_.AddPart(std::move(clip));
        } else if (!partList_.AddFirstPart(std::move(clip))) {
            window_.ShowError("Bad first part", true);
            return;
        }
        if (!partList_.Complete()) {
            if (partNumber_ > 1) window_.Beep();
            ++partNumber_;
            return;
        }
    }
    JoinAndDecode();
}

void DecoderWizard::JoinAndDecode()
{
    if (partList_.Parts() > 1) window_.ShowStatus("Joining and cleaning up parts");
    std::vector<std::string> removed;
    PieceStream joined(CleanedPieces(partList_, removed));
    if (!removed.empty()) window_.Log(removed);
    DecodeJoinedText(joined);
    window_.CloseWizard();
}

void DecoderWizard::DecodeJoinedText(std::istream& joined)
{
    window_.ShowStatus("Processing File");
    SaveContext context;
    const auto written = DecodeIntoFolder(joined, DownloadsFolder(), {}, TakenNames::Replace, &context);
    partList_.Clear();  // only now: after a failed save the next press tries again
    if (!written) window_.ShowError("Error decoding attachment", false);
    else ReportDownloads(*written);
    if (context.refused) window_.ShowInformation(RefusedFilesText(context.refused));
}

// One dialog per file, or for many files one that counts them: hundreds of
// OK presses help no one.
void DecoderWizard::ReportDownloads(const std::vector<std::string>& paths)
{
    if (paths.size() <= kFilesReportedOneByOne) {
        for (const auto& path : paths) window_.ShowInformation("Decoded\r\n\n" + path);
        return;
    }
    const std::size_t prefix = platform::FolderPrefix(DownloadsFolder()).size();
    std::string text = "Decoded " + std::to_string(paths.size()) + " files into " + DownloadsFolder() + "\r\n";
    for (std::size_t i = 0; i < kFilesReportedOneByOne; ++i) text += "\r\n" + paths[i].substr(prefix);
    window_.ShowInformation(text + "\r\n...");
}

void DecoderWizard::EndStep()
{
    platform::RemoveFile(TempFile());
    ShowPartPrompt();
}
