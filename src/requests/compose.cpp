#include "requests/compose.h"

#include "base/string_list.h"
#include "base/text_util.h"
#include "mail/mail_text.h"

#include <cctype>

namespace {

using mstext::Lower;
using mstext::StartsWithNoCase;

constexpr char kUrlByte = '\xFE', kChunkByte = '\xFD', kPathByte = '\xFC', kHostByte = '\xFB';

// Each occurrence present before the call is replaced once, so a filler
// that holds the byte itself cannot make the replacement endless.
std::string ReplaceByte(const std::string& text, char byte, const std::string& filler)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == byte) out += filler;
        else out += c;
    }
    return out;
}

void AddRecipient(const RequestSettings& s, TmsMessage& m, const std::string& address)
{
    m.Recipients().Add(address, "");
    s.Log("To: " + address);
}

void SetSubject(const RequestSettings& s, TmsMessage& m, const std::string& subject)
{
    m.SetSubject(subject);
    s.Log("\tSubject: " + m.Subject());
}

// One body entry per line, so that every line break goes out as CR LF
// whatever a template file uses (a bare LF in mail is refused by careful
// servers). A final line break keeps its empty line, as it always went.
void AddBody(const RequestSettings& s, TmsMessage& m, const std::string& body)
{
    for (const std::string& line : SplitLines(body + "\r\n")) m.Body().Add(line);
    s.Log("Body: " + body);
}

void ComposeMailserver(const std::string& url, const RequestSettings& s, TmsMessage& m)
{
    const std::string marker = "mailserver:";
    const std::string rest = url.substr(url.find(marker) + marker.size());
    const auto first = rest.find(kFieldSeparator);
    const std::string address = rest.substr(0, first);
    std::string subject, body;
    if (first != std::string::npos) {
        const auto second = rest.find(kFieldSeparator, first + 1);
        subject = rest.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        if (second != std::string::npos)
            body = ReplaceAll(std::string(1, kFieldSeparator), rest.substr(second + 1), "\r\n");
    }
    AddRecipient(s, m, address);
    SetSubject(s, m, m.Subject() + subject);
    AddBody(s, m, body);
}

std::string ChunkArgument(const RequestSettings& s, const std::string& gateway)
{
    if (s.Chunks) return s.ReadKey(gateway, "verbSplit") + " " + std::to_string(s.ChunkSize);
    return s.ReadKey(gateway, "NoChunk");
}

// The FTP gateway's own binary template, for a request under "same".
std::string FtpSameTemplate(const RequestSettings& s)
{
    if (s.prefBinaryFormat == 1) return s.ReadKey(s.FtpGateway, "fileBinaryHttpM");
    return s.ReadKey(s.FtpGateway, "fileBinaryHttpU");
}

void ComposeBinary(const std::string& url, bool ftpSame, const RequestSettings& s, TmsMessage& m)
{
    const std::string gateway = ftpSame ? s.FtpGateway : s.BinaryGateway;
    AddRecipient(s, m, gateway);
    SetSubject(s, m, s.ReadKey(gateway, "Subject"));
    const std::string chunk = ChunkArgument(s, gateway);
    const std::string templateFile = ftpSame ? FtpSameTemplate(s) : s.Derived.BinaryTemplateFile;
    std::string body;
    if (!templateFile.empty()) {
        const TURLParts parts = SplitUrl(url);
        body = ReplaceByte(s.ReadFile(s.ProgramDir + templateFile), kUrlByte, url);
        body = ReplaceByte(body, kChunkByte, chunk);
        body = ReplaceByte(body, kPathByte, parts.Path);
        body = ReplaceByte(body, kHostByte, parts.Host);
    } else {
        body = s.Derived.BinaryVerbPrefix + " " + url;
    }
    AddBody(s, m, body);
}

void ComposePages(const std::string& url, const RequestSettings& s, TmsMessage& m)
{
    AddRecipient(s, m, s.PagesGateway);
    SetSubject(s, m, s.ReadKey(s.PagesGateway, "Subject"));
    const std::string& templateFile = s.Derived.PagesTemplateFile;
    const std::string body = templateFile.empty()
                                 ? s.Derived.PagesVerbPrefix + url
                                 : ReplaceByte(s.ReadFile(s.ProgramDir + templateFile), kUrlByte, url);
    AddBody(s, m, body);
}

// The "cd" lines for a directory. A long one is cut at its first "/" from
// position 60 on; one without such a "/" goes whole into one line rather
// than being left out, which would fetch the file from the root.
std::string CdLines(const std::string& cd, const std::string& dir)
{
    if (dir.empty()) return {};
    const auto cut = dir.size() >= 60 ? dir.find('/', 59) : std::string::npos;
    if (cut == std::string::npos) return cd + " " + dir + "\r\n";
    return cd + " " + dir.substr(0, cut) + "\r\n" + cd + " " + dir.substr(cut + 1) + "\r\n";
}

void ComposeFtp(const std::string& url, const RequestSettings& s, TmsMessage& m)
{
    const std::string& gateway = s.FtpGateway;
    AddRecipient(s, m, gateway);
    const std::string rest = url.substr(6);  // after "ftp://"
    const auto hostEnd = rest.find('/');
    // Without a "/" after the host, the rest is the host and its root is listed.
    const std::string host = rest.substr(0, hostEnd);
    std::string dir, file;
    if (hostEnd != std::string::npos) {
        const std::string path = rest.substr(hostEnd);  // begins with "/"
        const auto lastSlash = path.rfind('/');
        file = path.substr(lastSlash + 1);
        dir = path.substr(0, lastSlash);
    }
    std::string script = s.ReadKey(gateway, "open") + " " + host + "\r\n";
    script += s.ReadKey(gateway, "binary") + "\r\n";
    script += FtpFormatLine(s, gateway) + "\r\n";
    script += FtpSplitLine(s, gateway) + "\r\n";
    script += CdLines(s.ReadKey(gateway, "cd"), dir);
    script += (file.empty() ? s.ReadKey(gateway, "ls") : "get " + file) + "\r\n";
    script += "quit\r\n";
    AddBody(s, m, script);
}

}  // namespace

TURLParts SplitUrl(const std::string& url)
{
    TURLParts parts;
    std::string s = Trim(url);
    const auto slashes = s.find("//");
    if (slashes == std::string::npos) return parts;
    s = s.substr(slashes + 2);
    const auto slash = s.find('/');
    if (slash == std::string::npos) return parts;
    parts.Host = s.substr(0, slash);
    parts.Path = s.substr(slash + 1);
    return parts;
}

bool IsMailserverUrl(const std::string& text)
{
    return text.find("mailserver:") != std::string::npos;
}

bool IsBinaryUrl(const std::string& url, const std::string& lists)
{
    if (!url.empty() && url.back() == '/') return false;
    std::string u = url;
    const std::string first = UrlFileExtension(u);
    if (first.size() > 4 || first.size() < 2) u = u.substr(0, u.find('?'));
    const std::string ext = UrlFileExtension(u);
    if (ext.find('/') != std::string::npos) return false;
    std::string line = "\n";  // appended in place, as in NonBinaryLists
    line += Lower(ext);
    return lists.find(line) == std::string::npos;
}

std::string NonBinaryLists(const RequestSettings& s)
{
    // Appended in place: "\n" + a temporary string makes GCC 12 see an
    // overlapping copy that cannot happen (-Wrestrict) at -O2 and above.
    std::string lists = "\n";
    lists += s.ReadFile(s.ProgramDir + "nbinary.ext");
    lists += '\n';
    lists += s.ReadFile(s.ProgramDir + "unbinary.txt");
    return lists;
}

std::string FtpFormatLine(const RequestSettings& s, const std::string& gateway)
{
    switch (s.prefBinaryFormat) {
    case 0: return s.ReadKey(gateway, "uuencode");
    case 2: return s.ReadKey(gateway, "btoa");
    default: return s.ReadKey(gateway, "mime");
    }
}

std::string FtpSplitLine(const RequestSettings& s, const std::string& gateway)
{
    if (!s.Chunks) return s.ReadKey(gateway, "nosplit");
    return s.ReadKey(gateway, "verbSplit") + " " + std::to_string(s.ChunkSize) +
           s.ReadKey(gateway, "verbSplitsuffix");
}

bool ComposeRequest(const std::string& url, const RequestSettings& s, TmsMessage& message)
{
    message.Clear();
    bool result = false;
    if (IsMailserverUrl(url)) {
        ComposeMailserver(url, s, message);
        result = true;
    }
    const bool ftp = StartsWithNoCase(url, "ftp://");
    const bool ftpSame = ftp && s.ReadKey(s.FtpGateway, "ftp") == "same";
    const bool httpLike = StartsWithNoCase(url, "http://") || ftpSame ||
                          StartsWithNoCase(url, "gopher://") || StartsWithNoCase(url, "news:");
    if (httpLike) {
        if (ftpSame || IsBinaryUrl(url, NonBinaryLists(s))) ComposeBinary(url, ftpSame, s, message);
        else ComposePages(url, s, message);
        return true;
    }
    if (ftp) {
        ComposeFtp(url, s, message);
        return true;
    }
    return result;
}

std::string RequestDisplay(const TmsMessage& message)
{
    const std::string to = message.Recipients().Count() > 0 ? message.Recipients().Items(0).Address() : "";
    return (to + "\r\n" + message.Subject() + "\r\n").substr(0, 255) + message.Body().Text() + "\r\n";
}
