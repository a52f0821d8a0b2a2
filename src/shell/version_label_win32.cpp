/*
 * Reads one string value from a file's version resource and shows it on a label. GetInfoGeneral
 * loads the whole version block and queries StringFileInfo under the language-charset block and
 * key, returning one of three fixed texts on failure. TVersionLabel takes its key and prefix from
 * kKeys and rereads the running executable on each GetInfo.
 */
#include "shell/version_label_win32.h"

#include "shell/command_line_win32.h"

#include <vector>

namespace {

struct VersionKey {
    const char* key;
    const char* prefix;
};

// Indexed by TVersionResource, so the entries must stay in the enum's order.
constexpr VersionKey kKeys[] = {
    {"CompanyName", "Company Name:"},       {"FileDescription", "File Description:"},
    {"FileVersion", "File Version:"},       {"InternalName", "Internal Name:"},
    {"LegalCopyright", "Legal Copyright:"}, {"OriginalFilename", "Original Filename:"},
    {"ProductName", "Product Name:"},       {"ProductVersion", "Product Version:"},
    {"Comments", "Comments:"},
};

}  // namespace

std::string GetInfoGeneral(const std::string& fileName, const std::string& langCharset,
                           const std::string& key)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(fileName.c_str(), &ignored);
    std::vector<char> block(size);
    if (size == 0 || !GetFileVersionInfoA(fileName.c_str(), 0, size, block.data()))
        return "< No Data Available >";
    // With "080904E4" and "FileVersion" this is \StringFileInfo\080904E4\FileVersion.
    const std::string path = "\\StringFileInfo\\" + langCharset + "\\" + key;
    char* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length))
        return "Error retrieving version info";
    // The length counts characters including the terminating NUL.
    if (!value || length < 2) return "No Version Info";
    return std::string(value);
}

void TVersionLabel::SetVersionResource(TVersionResource resource)
{
    VersionResource = resource;
    VersionResourceKey = kKeys[resource].key;
    InfoPrefix = kKeys[resource].prefix;
}

std::string TVersionLabel::GetInfo() const
{
    const std::string text = GetInfoGeneral(ExecutablePath(), LangCharset, VersionResourceKey);
    // The fixed failure texts get the prefix too, joined by one space.
    return ShowInfoPrefix ? InfoPrefix + " " + text : text;
}
