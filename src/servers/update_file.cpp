#include "servers/update_file.h"

#include "base/platform.h"
#include "base/scope_guard.h"
#include "incoming/safe_name.h"
#include "mail/mail_text.h"
#include "mail/message.h"

#include <sstream>

namespace {

// The decoder's error road keeps what it could not decode under this name.
const char kUndecodable[] = "original.eml";
const char kTemporarySuffix[] = ".update";

// The number of uuencoded blocks, each a begin line closed by an end line;
// -1 when one is cut short (a begin line inside a block, or no end).
int CompleteBlocks(const std::string& text)
{
    int blocks = 0;
    bool open = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        line = mstext::Trim(line);
        if (line.starts_with("begin ")) {
            if (open) return -1;
            open = true;
        } else if (open && line == "end") {
            open = false;
            ++blocks;
        }
    }
    return open ? -1 : blocks;
}

}  // namespace

std::optional<std::string_view> UpdateSection(std::string_view text)
{
    const auto begin = text.find(kUpdateBegin);
    if (begin == std::string_view::npos) return std::nullopt;
    const auto from = begin + sizeof kUpdateBegin - 1;
    const auto end = text.find(kUpdateEnd, from);
    if (end == std::string_view::npos) return std::nullopt;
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
    const auto begin = body.find("begin ");
    if (begin == std::string::npos) return {{}, "no file in the update"};
    body.erase(0, begin);
    const int blocks = CompleteBlocks(body);
    if (blocks < 0) return {{}, "a file of the update is cut short"};
    std::istringstream in("PseudoHeader: x\r\n\r\n" + body);
    TmsMessage message;
    message.DecodeFromStream(in);
    if (message.Attachments().Count() != blocks) return {{}, "a file of the update is corrupt"};
    Update update;
    for (int i = 0; i < message.Attachments().Count(); ++i) {
        const auto& item = message.Attachments().Items(i);
        if (item.FileName() == kUndecodable) return {{}, "a file of the update is corrupt"};
        const std::string name = SafeFileName(item.FileName(), "");
        if (!IsUpdatableFile(name)) return {{}, "the update may not write \"" + item.FileName() + "\""};
        update.Files.push_back({name, item.Data()});
    }
    if (update.Files.empty()) update.Refusal = "no file in the update";
    return update;
}

void InstallUpdate(const Update& update, const std::string& folder)
{
    std::vector<std::string> written;
    {
        // A failure removes the temporary files written so far.
        const ScopeFailure removeWritten([&] {
            for (const auto& name : written) platform::RemoveFile(name);
        });
        for (const UpdateFile& file : update.Files) {
            const std::string temporary = folder + file.Name + kTemporarySuffix;
            platform::ReplaceFileContent(temporary, file.Data);
            written.push_back(temporary);
        }
    }
    for (const UpdateFile& file : update.Files)
        platform::RenameFile(folder + file.Name + kTemporarySuffix, folder + file.Name);
}
