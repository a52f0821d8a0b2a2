#include "gateway/request_parser.h"

#include "base/text_util.h"
#include "gateway/international_url.h"
#include "mail/mail_text.h"

#include <optional>

using mstext::StartsWithNoCase;
using mstext::Upper;

namespace {

bool IsPrintableWord(const std::string& text)
{
    for (const unsigned char c : text)
        if (c <= ' ' || c >= 0x7F) return false;
    return !text.empty();
}

bool IsHostChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// Characters that may stand in an FTP path as the gateway writes it into a
// URL: no blanks, no "?" or "#", which would end the path.
bool IsPathChar(char c)
{
    static const std::string others = "-._~!$&'()*+,;=:@%/";
    return IsHostChar(c) || c == '_' || c == '~' || others.find(c) != std::string::npos;
}

bool IsPath(const std::string& text)
{
    for (const char c : text)
        if (!IsPathChar(c)) return false;
    return true;
}

bool IsPort(const std::string& text)
{
    if (text.empty() || text.size() > 5) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    // At most five digits, so stoi cannot overflow; "65536" passes the length test but fails the
    // range, and "0" fails too.
    return std::stoi(text) >= 1 && std::stoi(text) <= 65535;
}

// Empty when `authority` is a host name or address with an optional port.
std::string CheckAuthority(const std::string& authority)
{
    // Any "@" means user information before the host.
    if (authority.find('@') != std::string::npos) return "a user name or password in it is not accepted";
    std::string host = authority, port;
    // For "[::1]:8080" the host is "::1" (letters, digits, dots, dashes and colons) and the port
    // "8080"; "[::1]x" gives a bad port.
    if (!host.empty() && host[0] == '[') {  // an IPv6 address
        const auto close = host.find(']');
        if (close == std::string::npos) return "bad host";
        port = host.substr(close + 1);
        for (const char c : host.substr(1, close - 1))
            if (!IsHostChar(c) && c != ':') return "bad host";
        host = host.substr(1, close - 1);
        if (!port.empty() && (port[0] != ':' || !IsPort(port.substr(1)))) return "bad port";
    } else {
        // The first colon splits off the port: "example.org:21" gives host "example.org"; "a:b:c"
        // fails because "b:c" is no port.
        const auto colon = host.find(':');
        if (colon != std::string::npos) {
            if (!IsPort(host.substr(colon + 1))) return "bad port";
            host = host.substr(0, colon);
        }
        for (const char c : host)
            if (!IsHostChar(c)) return "bad host";
    }
    // An empty authority or one like ":80" leaves no host.
    if (host.empty()) return "no host";
    return {};
}

// The most of an unknown command a reply quotes: the sender's own text
// goes into the reply's Subject.
constexpr std::size_t kMaxQuotedCommand = 40;

struct Line {
    std::string Verb;  // upper case
    std::string Argument;
};

// A URL of a scheme the gateway fetches at the very start of the line: a
// "://" further on is a link quoted in a chat mail, not a request.
bool StartsWithUrl(const std::string& text)
{
    for (const char* scheme : {"http://", "https://", "ftp://"})
        if (StartsWithNoCase(text, scheme)) return true;
    return false;
}

Line SplitLine(const std::string& text)
{
    const auto blank = text.find_first_of(" \t");
    // A line without a blank or tab is all verb: "ls" gives {"LS", ""}; "get   a.txt" gives
    // {"GET", "a.txt"} after the trim.
    if (blank == std::string::npos) return {Upper(text), {}};
    return {Upper(text.substr(0, blank)), Trim(text.substr(blank + 1))};
}

// Reads the lines one by one; the first fault ends the reading.
class RequestReader {
public:
    RequestReader(const GatewayVerbs& verbs, const std::string& charset) : v_(verbs), charset_(charset) {}

    ParsedRequest Read(const std::vector<std::string>& lines)
    {
        for (const auto& raw : lines) {
            const std::string text = Trim(raw);
            if (text.empty()) continue;
            // The trim turns a "-- " signature line into "--".
            if (text == "--") break;  // the signature
            const Line line = SplitLine(text);
            if (first_) {
                first_ = false;
                // Only the first non-empty line decides whether the mail is a request at all;
                // unknown lines later on are errors.
                if (!Known(line.Verb) && !StartsWithUrl(text)) return {};
            }
            // Lines after QUIT are ignored; a mail holding only QUIT goes on to Finish and fails
            // there for want of a request.
            if (line.Verb == Upper(v_.Quit)) break;
            Take(line, text);
            // Error keeps only the first fault, and reading stops at the line that caused it.
            if (!result_.Error.empty()) return Fail();
        }
        // Still on the first line: the body had only blank lines or a signature.
        if (first_) return {};
        Finish();
        if (!result_.Error.empty()) return Fail();
        result_.Verdict = RequestVerdict::Request;
        return result_;
    }

private:
    bool Known(const std::string& verb) const
    {
        // Each configured verb is upper-cased here, so typed verbs match in any case.
        for (const std::string* word : {&v_.Page, &v_.File, &v_.Send, &v_.Split, &v_.Whole, &v_.Uuencode,
                                        &v_.Mime, &v_.Btoa, &v_.Open, &v_.Binary, &v_.Cd, &v_.Get, &v_.Ls,
                                        &v_.Quit})
            if (verb == Upper(*word)) return true;
        return false;
    }

    ParsedRequest Fail()
    {
        result_.Verdict = RequestVerdict::Bad;
        return result_;
    }

    void Take(const Line& line, const std::string& text)
    {
        const std::string& verb = line.Verb;
        const std::string& arg = line.Argument;
        if (verb == Upper(v_.Page)) Start(RequestKind::Page, arg);
        else if (verb == Upper(v_.File)) Start(RequestKind::File, arg);
        else if (verb == Upper(v_.Send)) Start(RequestKind::Send, arg);
        else if (verb == Upper(v_.Open)) Open(arg);
        else if (verb == Upper(v_.Binary)) {}  // every file goes as it is
        else if (verb == Upper(v_.Uuencode)) result_.Request.Format = ReplyFormat::Uuencode;
        else if (verb == Upper(v_.Mime)) result_.Request.Format = ReplyFormat::Mime;
        else if (verb == Upper(v_.Btoa)) Error("Btoa replies are not offered: ask for UUencoded or MIME");
        else if (verb == Upper(v_.Split)) Split(arg);
        else if (verb == Upper(v_.Whole)) result_.Request.ChunkKb = 0;
        else if (verb == Upper(v_.Cd)) Cd(arg);
        else if (verb == Upper(v_.Get)) Get(arg);
        else if (verb == Upper(v_.Ls)) List();
        else Error("unknown command \"" + mstext::Short(text).substr(0, kMaxQuotedCommand) + "\"");
    }

    void Error(const std::string& text)
    {
        // Later faults are dropped, so the reply names the earliest one.
        if (result_.Error.empty()) result_.Error = text;
    }

    // PAGE, FILE and SEND set kind_, OPEN sets ftpHost_; either blocks any further start.
    bool Started() const { return kind_.has_value() || ftpHost_.has_value(); }

    void Start(RequestKind kind, const std::string& url)
    {
        if (Started()) return Error("one request per mail");
        // A URL typed beyond ASCII is fetched in its ASCII form.
        const std::string ascii = AsciiUrl(TextAsUtf8(url, charset_));
        const std::string fault = CheckRequestUrl(ascii);
        if (!fault.empty()) return Error(fault);
        kind_ = kind;
        result_.Request.Url = ascii;
    }

    void Open(const std::string& typed)
    {
        if (Started()) return Error("one request per mail");
        const std::string host = AsciiHost(TextAsUtf8(typed, charset_));
        if (!IsPrintableWord(host)) return Error("OPEN needs a host");
        const std::string fault = CheckAuthority(host);
        if (!fault.empty()) return Error("OPEN: " + fault);
        ftpHost_ = host;
    }

    // A number of KiB, optionally followed by the suffix.
    void Split(const std::string& arg)
    {
        std::string number = arg;
        const std::string suffix = Upper(v_.SplitSuffix);
        // The suffix is stripped only from a longer text; if SplitSuffix were "KB", "300kb" would
        // read as 300.
        if (!suffix.empty() && number.size() > suffix.size() &&
            Upper(number.substr(number.size() - suffix.size())) == suffix)
            number.resize(number.size() - suffix.size());
        long long kb = 0;
        for (const char c : number) {
            if (c < '0' || c > '9') return Error("SPLIT needs a size in KiB");
            // Accumulation stops once kb passes kMaxChunkKb, so it stays near ten times the limit
            // without overflow; the clamp then turns "99999999" into 1000000.
            if (kb <= kMaxChunkKb) kb = kb * 10 + (c - '0');
        }
        // An empty argument skips the digit loop and is caught here.
        if (number.empty()) return Error("SPLIT needs a size in KiB");
        result_.Request.ChunkKb = static_cast<int>(std::min<long long>(kb, kMaxChunkKb));
    }

    bool InScript(const char* what)
    {
        // CD, GET and LS are accepted only after OPEN.
        if (ftpHost_) return true;
        Error(std::string(what) + " belongs to an FTP script after OPEN");
        return false;
    }

    void Cd(const std::string& dir)
    {
        if (!InScript("CD")) return;
        if (dir.empty() || !IsPath(dir)) return Error("bad directory");
        // An absolute directory replaces the path, a relative one is appended: "pub" then "docs/"
        // gives "/pub/docs"; "/" alone stays "/".
        if (dir[0] == '/') path_ = dir;
        else path_ += "/" + dir;
        while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
    }

    void Get(const std::string& file)
    {
        if (!InScript("GET")) return;
        if (kind_) return Error("one GET or LS per mail");
        if (file.empty() || !IsPath(file)) return Error("bad file name");
        kind_ = RequestKind::FtpFile;
        file_ = file;
    }

    void List()
    {
        if (!InScript("LS")) return;
        if (kind_) return Error("one GET or LS per mail");
        kind_ = RequestKind::FtpList;
    }

    void Finish()
    {
        if (ftpHost_) {
            if (!kind_) return Error("the FTP script has no GET or LS");
            std::string dir = path_;
            if (dir.empty() || dir[0] != '/') dir = "/" + dir;
            if (dir.back() != '/') dir += '/';
            result_.Request.Url = "ftp://" + *ftpHost_ + dir + (*kind_ == RequestKind::FtpFile ? file_ : "");
            // CD lines can grow the path past the limit, so the built URL is checked here.
            if (result_.Request.Url.size() > kMaxUrlLength) return Error("the URL is too long");
        } else if (!kind_) {
            return Error("no request: a PAGE, FILE, SEND or OPEN line is missing");
        }
        // Both branches leave kind_ set when no error returned.
        result_.Request.Kind = *kind_;
    }

    const GatewayVerbs& v_;
    const std::string& charset_;
    ParsedRequest result_;
    bool first_ = true;
    std::optional<RequestKind> kind_;
    std::optional<std::string> ftpHost_;
    std::string path_;
    std::string file_;
};

}  // namespace

ParsedRequest ParseRequest(const std::vector<std::string>& lines, const GatewayVerbs& verbs,
                           const std::string& charset)
{
    return RequestReader(verbs, charset).Read(lines);
}

std::string CheckRequestUrl(const std::string& url)
{
    if (url.empty()) return "no URL";
    if (url.size() > kMaxUrlLength) return "the URL is too long";
    if (!IsPrintableWord(url)) return "bad URL: blanks or control characters in it";
    std::size_t start = 0;
    for (const char* scheme : {"http://", "https://", "ftp://"})
        if (StartsWithNoCase(url, scheme)) start = std::string(scheme).size();
    if (start == 0) return "only http://, https:// and ftp:// URLs are fetched";
    const auto end = url.find_first_of("/?#", start);
    const std::string fault = CheckAuthority(url.substr(start, end == std::string::npos ? end : end - start));
    return fault.empty() ? fault : "bad URL: " + fault;
}
