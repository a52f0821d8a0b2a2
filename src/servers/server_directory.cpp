/*
 * Helpers that need no files or controls of their own. They parse section lines, map a gateway's
 * Type to the lists it joins, and shape its Info text for the label and the message box. They also
 * derive the request settings through a key reader the caller supplies, and phrase the suggestion
 * question.
 */
#include "servers/server_directory.h"

#include "base/text_util.h"

#include <cctype>

bool SectionLineName(const std::string& line, std::string& name)
{
    // The first "]" must be the last character: "[a]b]" fails (first "]" at 2, last index 4), and
    // "[]" passes with an empty name.
    if (line.size() < 2 || line[0] != '[' || line.find(']') != line.size() - 1) return false;
    name = line.substr(1, line.size() - 2);
    return true;
}

std::vector<ServerKind> ListsForType(int type)
{
    switch (type) {
    case 0: return {ServerKind::Pages};
    case 1:
    case 3:
    case 4: return {ServerKind::Binary};
    case 2: return {ServerKind::Ftp};
    // Type 320 joins all three lists: Binary first, then Pages, then Ftp.
    case 320: return {ServerKind::Binary, ServerKind::Pages, ServerKind::Ftp};
    default: return {};
    }
}

std::string ShortServerInfo(const std::string& info)
{
    const auto tick = info.find('`');
    // "A`B`C" shows as "A <click for more info>", while text with no backquote shows whole.
    return tick == std::string::npos ? info : info.substr(0, tick) + " <click for more info>";
}

std::string ExpandedServerInfo(const std::string& gateway, const std::string& info)
{
    std::string upper = gateway;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "Expanded information (if any) about " + upper + " is shown below:\r\n\n" +
           ReplaceAll("`", info, "\r\n");
}

void DeriveRequestSettings(const ServerKeyReader& read, const std::string& pages,
                           const std::string& binary, int binaryFormat, DerivedSettings& settings)
{
    // The space is added even when the key is missing, which leaves the prefix as " ".
    settings.PagesVerbPrefix = read(pages, "verbPagesHttp") + " ";
    settings.PagesTemplateFile = read(pages, "filePagesHttp");
    settings.BinaryVerbPrefix = read(binary, "verbBinaryHttp") + " ";
    if (binaryFormat == 0 || binaryFormat == 2)
        settings.BinaryTemplateFile = read(binary, "fileBinaryHttpU");
    else if (binaryFormat == 1)
        settings.BinaryTemplateFile = read(binary, "fileBinaryHttpM");
}

std::string SuggestionQuestion(const std::string& questionName, const std::string& current,
                               const std::string& suggested)
{
    return "The " + questionName + " is set to " + current + " but we believe " + suggested +
           " is better right now.\r\n\nPress Yes to accept this change. Press No to continue using " +
           current;
}
