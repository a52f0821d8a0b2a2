/*
 * The code marks saved files as coming from the Internet by writing a Zone.Identifier stream, and
 * tells which file names run code or lead elsewhere when opened. A writer installed through
 * SetInternetMarkWriter takes over from the platform's file-stream write.
 */
#include "incoming/internet_files.h"

#include <array>
#include <utility>

#include "base/platform.h"
#include "mail/mail_text.h"
#include "mail/message_parts.h"

namespace {

// Types that run code, or lead elsewhere, when opened from the shell.
constexpr std::array<std::string_view, 44> kOpensAsProgram = {
    "exe", "scr", "com", "pif", "bat", "cmd", "js", "jse", "vbs", "vbe", "wsf", "wsh", "hta", "ps1", "psm1",
    "msi", "msp", "msc", "dll", "cpl", "ocx", "sys", "reg", "inf", "jar", "lnk", "url", "scf", "library-ms",
    "search-ms", "settingcontent-ms", "iso", "img", "vhd", "vhdx", "html", "htm", "xhtml", "mht", "mhtml",
    "svg", "chm", "appref-ms", "application",
};

InternetMarkWriter& Writer()
{
    // The writer is empty until one is installed, and then WriteMark uses the stream write.
    static InternetMarkWriter writer;
    return writer;
}

bool WriteMark(const std::string& path, const std::string& text)
{
    if (Writer()) return Writer()(path, text);
    return platform::WriteFileStream(path, "Zone.Identifier", text);
}

}  // namespace

std::string ZoneIdentifierText(const std::string& hostUrl)
{
    // ZoneId=3 is the Internet zone; the HostUrl line is added only for a non-empty URL, flattened
    // to one line.
    std::string text = "[ZoneTransfer]\r\nZoneId=3\r\n";
    const std::string url = mstext::OneLine(hostUrl);
    if (!url.empty()) text += "HostUrl=" + url + "\r\n";
    return text;
}

void MarkFromInternet(const std::string& path, const std::string& hostUrl)
{
    static bool told = false;
    // std::exchange returns the old flag and sets it, so only the first failed mark writes the
    // note.
    if (WriteMark(path, ZoneIdentifierText(hostUrl)) || std::exchange(told, true)) return;
    MailNote("The downloads folder keeps no file streams: the files written there are not marked as from the "
             "Internet");
}

void SetInternetMarkWriter(InternetMarkWriter writer) { Writer() = std::move(writer); }

bool OpensAsProgram(std::string_view name)
{
    // Trailing dots and blanks are dropped by the system, so "run.exe." opens as "run.exe".
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    const std::size_t dot = name.rfind('.');
    // A name without a dot has no extension; ".exe" still yields "exe".
    if (dot == std::string_view::npos) return false;
    // Lowered, so "RUN.EXE" matches "exe".
    const std::string extension = mstext::Lower(name.substr(dot + 1));
    for (const std::string_view known : kOpensAsProgram)
        if (extension == known) return true;
    return false;
}

std::string OpensAsProgramWarning(std::string_view name)
{
    return mstext::OneLine(name) + " runs or leads elsewhere when opened: open it only if you asked for it";
}
