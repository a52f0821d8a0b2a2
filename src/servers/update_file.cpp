/*
 * Turns an update section pasted as text into data files and installs them into a folder so that
 * all of them land or none do. DecodeUpdate cuts out the text between the markers, collapses CR
 * runs and counts the complete uuencoded blocks. It accepts the result only if the message decoder
 * yields that many attachments, each with an allowed name and no two alike. InstallUpdate writes
 * every file under a temporary name, records the names in a journal, then swaps each into place
 * with the old copy set aside. SettleUnfinishedUpdate finishes the swap when a journal is left,
 * and otherwise removes leftovers.
 */
#include "servers/update_file.h"

#include "base/platform.h"
#include "base/scope_guard.h"
#include "base/string_list.h"
#include "incoming/line_stream.h"
#include "mail/safe_name.h"
#include "mail/uucode.h"
#include "mail/mail_text.h"
#include "mail/message.h"

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

namespace {

// The decoder's error road keeps what it could not decode under this name.
const char kUndecodable[] = "original.eml";
// Appended to the file's own name; RollBackUpdate searches the folder for names ending in these
// two suffixes.
const char kTemporarySuffix[] = ".update";
const char kAsideSuffix[] = ".replaced";

// The number of uuencoded blocks as the decoder reads them: a begin line,
// data lines and the zero-count or end line; -1 when one is cut short (a
// begin line inside a block, or no end). Lines end at CR LF, LF or a lone CR.
int CompleteBlocks(const std::string& text)
{
    int blocks = 0;
    TLineStream lines(text);
    std::string_view line;
    for (lines.ReadLine(line); !lines.EndOfLines(); lines.ReadLine(line)) {
        if (!IsUUBeginLine(line)) continue;
        do lines.ReadLine(line);
        while (!lines.EndOfLines() && !IsUUZeroCountLine(line) && !IsUUEndLine(line) && !IsUUBeginLine(line));
        // Meeting the text's end or another begin line before a zero-count or end line makes the
        // whole count -1. For example, begin, data and end lines give 1, while begin, data, then
        // begin gives -1.
        if (lines.EndOfLines() || IsUUBeginLine(line)) return -1;
        ++blocks;
    }
    return blocks;
}

// The first name that names the same file as an earlier one (letter case
// does not tell files apart on Windows); empty when there is none.
std::string ClashingName(const std::vector<UpdateFile>& files)
{
    std::unordered_set<std::string> seen;
    for (const auto& file : files)
        if (!seen.insert(mstext::Upper(file.Name)).second) return file.Name;
    return {};
}

}  // namespace

std::optional<std::string_view> UpdateSection(std::string_view text)
{
    const auto begin = text.find(kUpdateBegin);
    const auto end = text.find(kUpdateEnd);
    // Only the first of each marker counts, and the end marker must come after the begin marker.
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) return std::nullopt;
    const auto from = begin + sizeof kUpdateBegin - 1;
    // When the end marker is found inside the begin marker, end falls before the first character
    // after it.
    if (end < from) return std::nullopt;  // the markers overlap
    return text.substr(from, end - from);
}

std::string CollapseCrRuns(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        if (c != '\r' || out.empty() || out.back() != '\r') out += c;
    return out;
}

bool IsUpdatableFile(std::string_view name)
{
    const std::string lower = mstext::Lower(name);
    // These three names are allowed outright; any other name needs one of the extensions below.
    if (lower == "uservers.da3" || lower == "suggest.ini" || lower == "tips.dat") return true;
    // The debug log is a text file too, but it is the program's own record.
    if (lower == "debuglog.txt") return false;
    for (const char* kind : {".tpl", ".ext", ".txt"})
        if (lower.ends_with(kind) && lower.size() > 4) return true;
    return false;
}

Update DecodeUpdate(std::string_view text)
{
    const auto section = UpdateSection(text);
    if (!section) return {{}, "no update markers"};
    std::string body = CollapseCrRuns(*section);
    // Text before the first "begin " is dropped, so counting and decoding start at the first
    // block.
    if (const auto begin = body.find("begin "); begin != std::string::npos) body.erase(0, begin);
    const int blocks = CompleteBlocks(body);
    if (blocks < 0) return {{}, "a file of the update is cut short"};
    if (blocks == 0) return {{}, kNoFileInUpdate};
    // The pseudo header and blank line make the body parse as a message, whose uuencoded blocks
    // become its attachments.
    std::istringstream in("PseudoHeader: x\r\n\r\n" + body);
    TmsMessage message;
    message.DecodeFromStream(in);
    // More or fewer attachments than complete blocks means the decoder read the blocks
    // differently.
    if (message.Attachments().Count() != blocks) return {{}, "a file of the update is corrupt"};
    Update update;
    for (int i = 0; i < message.Attachments().Count(); ++i) {
        const auto& item = message.Attachments().Items(i);
        if (item.FileName() == kUndecodable) return {{}, "a file of the update is corrupt"};
        const std::string name = SafeFileName(item.FileName(), "");
        // The allowed-name test sees the name after SafeFileName, but the refusal quotes the name
        // as sent.
        if (!IsUpdatableFile(name)) return {{}, "the update may not write \"" + item.FileName() + "\""};
        update.Files.push_back({name, item.Data()});
    }
    if (const std::string clash = ClashingName(update.Files); !clash.empty())
        return {{}, "the update holds two files named \"" + clash + "\""};
    return update;
}

void InstallUpdate(const Update& update, const std::string& folder, const FileRenamer& rename)
{
    // Every target is checked before anything is written, so a file that cannot be replaced
    // refuses the whole update and leaves the folder untouched.
    for (const UpdateFile& file : update.Files)
        if (!platform::CanReplaceFile(folder + file.Name))
            throw std::runtime_error("\"" + file.Name + "\" cannot be replaced");
    // How far each file got; the rollback undoes exactly those steps.
    enum class Step { Nothing, Written, Aside, Placed, PlacedOverOld };
    std::vector<Step> steps(update.Files.size(), Step::Nothing);
    const auto path = [&](std::size_t i, const char* suffix) { return folder + update.Files[i].Name + suffix; };
    const std::string journal = folder + kUpdateJournal;
    // Whatever fails, every file is as it was before and no temporary stays.
    const ScopeFailure rollBack([&] {
        // The journal goes first. If rollback itself is cut short, the next start finds no journal
        // and rolls leftovers back instead of finishing.
        platform::RemoveFile(journal);
        for (std::size_t i = steps.size(); i-- > 0;) {
            if (steps[i] == Step::Placed || steps[i] == Step::PlacedOverOld) platform::RemoveFile(path(i, ""));
            if (steps[i] == Step::Aside || steps[i] == Step::PlacedOverOld) {
                try {
                    // A failed restore is swallowed so the remaining files are still rolled back.
                    rename(path(i, kAsideSuffix), path(i, ""));
                } catch (...) {
                    // the old file stays under its aside name: it is not lost
                }
            }
            if (steps[i] != Step::Nothing) platform::RemoveFile(path(i, kTemporarySuffix));
        }
    });
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // The step is marked before the write, so a half-written temporary is removed too.
        steps[i] = Step::Written;  // a half-written temporary goes too
        platform::ReplaceFileContent(path(i, kTemporarySuffix), update.Files[i].Data);
    }
    std::string names;
    for (const UpdateFile& file : update.Files) names += file.Name + "\r\n";
    // Written only after every temporary is complete: a journal on disk means all temporaries
    // exist and the swap may be finished.
    platform::ReplaceFileContent(journal, names);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // A file with no earlier copy goes straight to Placed, and the rollback then removes it.
        const bool hadOld = platform::FileExists(path(i, ""));
        if (hadOld) {
            rename(path(i, ""), path(i, kAsideSuffix));
            steps[i] = Step::Aside;
        }
        rename(path(i, kTemporarySuffix), path(i, ""));
        steps[i] = hadOld ? Step::PlacedOverOld : Step::Placed;
    }
    // Aside copies are deleted only once every file is in place, and before the journal goes.
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (steps[i] == Step::PlacedOverOld) platform::RemoveFile(path(i, kAsideSuffix));
    // A crash before this line leaves the journal, and FinishUpdate then removes any aside copies
    // still present.
    platform::RemoveFile(journal);
}

namespace {

// The names an update may have left: its own files under their plain,
// temporary or aside names.
bool IsUpdateName(const std::string& name) { return IsUpdatableFile(name) && SafeFileName(name, "") == name; }

// For each journal name that has a temporary, the current file is moved aside (unless an aside
// already holds the original) and the temporary takes its place. Every aside is then removed. For
// example, after a crash between two swaps, the first file has no temporary left and only its
// aside goes, while the second is placed.
std::vector<std::string> FinishUpdate(const std::string& folder, const std::string& journal, const FileRenamer& rename)
{
    std::vector<std::string> done;
    for (const std::string& name : SplitLines(journal)) {
        if (!IsUpdateName(name)) continue;
        const std::string file = folder + name, fresh = file + kTemporarySuffix, old = file + kAsideSuffix;
        if (platform::FileExists(fresh)) {
            if (platform::FileExists(file) && !platform::FileExists(old)) rename(file, old);
            rename(fresh, file);
            done.push_back("Update finished: " + name);
        }
        platform::RemoveFile(old);
    }
    return done;
}

// With no journal, the swap may already have begun only if the rollback removed the journal
// itself, so aside copies are put back and temporaries deleted.
std::vector<std::string> RollBackUpdate(const std::string& folder, const FileRenamer& rename)
{
    std::vector<std::string> done;
    const std::vector<std::string> files = platform::FilesInFolder(folder);
    const auto left = [&](const char* suffix) {
        std::vector<std::string> names;
        // Only names that are still allowed update names once the suffix is stripped count as
        // leftovers.
        for (const std::string& f : files)
            if (f.ends_with(suffix) && IsUpdateName(f.substr(0, f.size() - std::strlen(suffix))))
                names.push_back(f.substr(0, f.size() - std::strlen(suffix)));
        return names;
    };
    for (const std::string& name : left(kAsideSuffix)) {
        const std::string file = folder + name;
        // The placed file, if any, is removed so the aside copy can take its name back.
        platform::RemoveFile(file);
        rename(file + kAsideSuffix, file);
        done.push_back("Update rolled back: " + name);
    }
    for (const std::string& name : left(kTemporarySuffix)) {
        platform::RemoveFile(folder + name + kTemporarySuffix);
        done.push_back("Update rolled back: " + name);
    }
    return done;
}

}  // namespace

std::vector<std::string> SettleUnfinishedUpdate(const std::string& folder, const FileRenamer& rename)
{
    const std::string journal = folder + kUpdateJournal;
    std::string names;
    // A journal that cannot be read is treated as absent.
    if (!platform::ReadFileShared(journal, names)) return RollBackUpdate(folder, rename);
    std::vector<std::string> done = FinishUpdate(folder, names, rename);
    platform::RemoveFile(journal);
    return done;
}
