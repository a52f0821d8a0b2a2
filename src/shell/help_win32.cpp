/*
 * Turns a help context into a file address and hands it to a replaceable opener, by default the
 * shell's open verb. OpenHelp first checks that the page file exists, then escapes the folder and
 * page part and appends the anchor unescaped; each of the two failures ends in its own message
 * box.
 */
#include "shell/help_win32.h"

#include "base/platform.h"
#include "forms/dialogs_win32.h"
#include "base/debug_log.h"
#include "base/help.h"

#include <windows.h>
#include <shellapi.h>

namespace {

// ShellExecute answers above 32 for success.
constexpr INT_PTR kShellExecuteOk = 32;

bool OpenWithShell(const std::string& address)
{
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteA(nullptr, "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > kShellExecuteOk;
}

// A file address keeps its path readable but escapes what would end or
// change it.
std::string EscapePath(const std::string& path)
{
    std::string out;
    for (const char c : path) {
        // Backslashes become slashes; escaping '%' keeps a percent sign already in a path from
        // being read as the start of an escape.
        if (c == '\\') out += '/';
        else if (c == ' ') out += "%20";
        else if (c == '#') out += "%23";
        else if (c == '%') out += "%25";
        else out += c;
    }
    return out;
}

}  // namespace

std::function<bool(const std::string& address)>& HelpOpener()
{
    // A function-local static made on the first call; returning a reference lets a test replace it
    // for all later calls.
    static std::function<bool(const std::string&)> opener = OpenWithShell;
    return opener;
}

std::string HelpAddress(const std::string& folder, const std::string& target)
{
    const auto hash = target.find('#');
    const std::string page = target.substr(0, hash);
    const std::string anchor = hash == std::string::npos ? "" : target.substr(hash);
    return "file:///" + EscapePath(folder + page) + anchor;
}

void OpenHelp(int context)
{
    const std::string folder = ProgramDir + "help\\";
    const std::string target = HelpTarget(context);
    // The existence check uses the plain path without the anchor, not the escaped address.
    const std::string page = folder + target.substr(0, target.find('#'));
    if (!platform::FileExists(page)) {
        ShowMessageBox("The help page \"" + page + "\" is missing. Reinstall Quillo to get its help back.",
                       mbkStop, MB_OK);
        return;
    }
    if (!HelpOpener()(HelpAddress(folder, target)))
        ShowMessageBox("Windows could not open the help page \"" + page + "\" in your browser.", mbkStop, MB_OK);
}
