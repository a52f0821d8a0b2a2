/*
 * Turns the gateway's INI text into a GatewayConfig and writes one back out. ParseGatewayConfig
 * first has CheckNames reject stray lines, unknown sections or keys and repeated keys, then starts
 * from a default GatewayConfig and replaces each field whose key is present with its checked
 * value; any bad value throws ConfigError naming its line. FormatGatewayConfig writes every
 * section and key, and KnownNames builds the accepted names from what it writes for the defaults,
 * so both functions must list the same keys. LoadGatewayConfig reads the file and puts the file
 * name in front of any error.
 */
#include "gateway/gateway_config.h"

#include "base/text_util.h"
#include "gateway/ini_text.h"
#include "gateway/request_mail.h"
#include "mail/mail_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

namespace {

[[noreturn]] void FailAt(int line, const std::string& what)
{
    throw ConfigError("line " + std::to_string(line) + ": " + what);
}

[[noreturn]] void BadValue(const IniText& ini, const char* section, const char* key, const std::string& why)
{
    FailAt(ini.LineOf(section, key), std::string("bad value for ") + section + "/" + key + ": \"" +
                                         ini.Read(section, key) + "\" " + why);
}

// A whole decimal number within [low, high]; `def` when the key is missing.
long long ReadNumber(const IniText& ini, const char* section, const char* key, long long def, long long low,
                     long long high)
{
    if (!ini.Has(section, key)) return def;
    const std::string text = ini.Read(section, key);
    long long value = 0;
    // Capping the text at 18 digits means the sum below never overflows: 999999999999999999 is
    // below the long long maximum of about 9.2e18. An empty value is an error, not the default.
    bool ok = !text.empty() && text.size() <= 18;
    for (const char c : text) {
        // Any sign, blank or decimal point fails, so "-5", " 7" and "1.5" are refused. Leading
        // zeros are accepted: "0042" reads as 42.
        if (c < '0' || c > '9') ok = false;
        else value = value * 10 + (c - '0');
    }
    if (!ok || value < low || value > high)
        BadValue(ini, section, key, "(a whole number from " + std::to_string(low) + " to " + std::to_string(high) + ")");
    return value;
}

bool ReadFlag(const IniText& ini, const char* section, const char* key, bool def)
{
    // A flag is the number 0 or 1; "yes" or "true" fails with the number message.
    return ReadNumber(ini, section, key, def ? 1 : 0, 0, 1) == 1;
}

void ReadWord(const IniText& ini, const char* key, std::string& word)
{
    // The word already in the config is passed as the fallback. A request word must be non-empty
    // and contain no blank or tab.
    const std::string value = ini.Read("Verbs", key, word);
    if (value.empty() || value.find_first_of(" \t") != std::string::npos)
        BadValue(ini, "Verbs", key, "(a request word is one word)");
    word = value;
}

std::string ReadAddress(const IniText& ini, const std::string& def)
{
    const std::string address = ini.Read("Gateway", "Address", def);
    if (!IsUsableAddress(address)) BadValue(ini, "Gateway", "Address", "(not a usable mail address)");
    return address;
}

std::string ReadHost(const IniText& ini, const std::string& def)
{
    const std::string host = ini.Read("Smtp", "Host", def);
    if (host.empty() || host.find_first_of(" \t") != std::string::npos)
        BadValue(ini, "Smtp", "Host", "(a host name or address)");
    return host;
}

ReplyFormat ReadFormat(const IniText& ini, const GatewayVerbs& verbs, ReplyFormat def)
{
    if (!ini.Has("Limits", "DefaultFormat")) return def;
    // The comparison ignores case and uses the request words configured under [Verbs], so the
    // Verbs must be read before this runs.
    const std::string upper = mstext::Upper(ini.Read("Limits", "DefaultFormat"));
    if (upper == mstext::Upper(verbs.Uuencode)) return ReplyFormat::Uuencode;
    if (upper == mstext::Upper(verbs.Mime)) return ReplyFormat::Mime;
    // BadValue never returns, so reaching the end of this non-void function is impossible.
    BadValue(ini, "Limits", "DefaultFormat", "(" + verbs.Uuencode + " or " + verbs.Mime + ")");
}

// Characters that may start a tag: printable, not "@", quotes or blanks.
std::string ReadDelimiters(const IniText& ini, const std::string& def)
{
    const std::string text = ini.Read("Limits", "RecipientDelimiter", def);
    // Each character is checked before the length, so an illegal character is reported even in an
    // over-long value. An empty value passes and means no delimiter.
    for (const unsigned char c : text)
        if (c <= ' ' || c >= 0x7F || c == '@' || c == '"' || c == '\\')
            BadValue(ini, "Limits", "RecipientDelimiter", "(characters such as + or -, or nothing)");
    if (text.size() > 8) BadValue(ini, "Limits", "RecipientDelimiter", "(at most 8 characters)");
    return text;
}

// One table serves both ReadRequirement and RequirementName, so every name written can be read
// back.
const std::pair<SenderRequirement, const char*> kRequirements[] = {
    {SenderRequirement::Any, "any"},
    {SenderRequirement::Authenticated, "authenticated"},
    {SenderRequirement::AllowList, "allow-list"},
};

SenderRequirement ReadRequirement(const IniText& ini, SenderRequirement def)
{
    if (!ini.Has("Senders", "Require")) return def;
    // Lower-cased before matching, so "Allow-List" is accepted.
    const std::string word = mstext::Lower(ini.Read("Senders", "Require"));
    for (const auto& [requirement, name] : kRequirements)
        if (word == name) return requirement;
    BadValue(ini, "Senders", "Require", "(authenticated, allow-list or any)");
}

const char* RequirementName(SenderRequirement requirement)
{
    for (const auto& [known, name] : kRequirements)
        if (known == requirement) return name;
    // Reached only for a value missing from the table; "any" is written then.
    return "any";
}

// An authserv-id as a mail server writes it: one token of printable
// characters, none that ends a token in the field.
std::string ReadAuthServId(const IniText& ini)
{
    // There is no default: a missing key gives an empty id, which is allowed unless
    // Require=authenticated (checked in ReadSenders).
    const std::string id = ini.Read("Senders", "AuthServId");
    for (const unsigned char c : id)
        if (c <= ' ' || c >= 0x7F || std::strchr(";()\"\\=/@", c))
            BadValue(ini, "Senders", "AuthServId", "(the authserv-id your mail server writes, such as mail.example.org)");
    return id;
}

// The allow list: one address or "@domain" a line; "#" starts a comment line.
std::vector<std::string> ReadAllowList(const IniText& ini, const std::string& fileName, const std::string& delimiters)
{
    // Only an absolute path is accepted, so the list does not depend on the working directory the
    // gateway starts in.
    if (fileName.empty() || fileName[0] != '/') BadValue(ini, "Senders", "AllowList", "(an absolute file name)");
    std::string text;
    try {
        text = ReadGatewayConfigFile(fileName);
    } catch (const ConfigError& e) {
        // A read failure is reported at the AllowList key's line, with the list's own file name
        // added.
        FailAt(ini.LineOf("Senders", "AllowList"), "allow list " + fileName + ": " + e.what());
    }
    std::vector<std::string> entries;
    std::size_t start = 0;
    // `line` counts every line, blank and comment lines included, so the number in an error
    // matches the file. Because the loop stops at the end of the text, a final newline adds no
    // empty last line.
    for (int line = 1; start < text.size(); ++line) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string item = Trim(text.substr(start, end - start));
        start = end + 1;
        if (item.empty() || item[0] == '#') continue;
        // An empty result from AllowListEntry means the item is unusable, and the whole
        // configuration is refused.
        const std::string entry = AllowListEntry(item, delimiters);
        if (entry.empty())
            FailAt(ini.LineOf("Senders", "AllowList"), "allow list " + fileName + ", line " + std::to_string(line) +
                                                        ": \"" + item + "\" is neither an address nor @domain");
        entries.push_back(entry);
    }
    return entries;
}

SenderSettings ReadSenders(const IniText& ini, const SenderSettings& def, const std::string& delimiters)
{
    SenderSettings s;
    s.Require = ReadRequirement(ini, def.Require);
    s.AuthServId = ReadAuthServId(ini);
    s.AllowListFile = ini.Read("Senders", "AllowList", def.AllowListFile);
    // The allow list is loaded whenever a file is named, even when Require is not allow-list. It
    // uses the delimiters already read under [Limits].
    if (!s.AllowListFile.empty()) s.AllowList = ReadAllowList(ini, s.AllowListFile, delimiters);
    // These cross-checks run after both keys are read, so the two keys may appear in either order
    // in the file.
    if (s.Require == SenderRequirement::Authenticated && s.AuthServId.empty())
        FailAt(ini.LineOf("Senders", "Require"),
               "Senders/Require=authenticated needs Senders/AuthServId, the authserv-id your mail server writes");
    if (s.Require == SenderRequirement::AllowList && s.AllowListFile.empty())
        FailAt(ini.LineOf("Senders", "Require"), "Senders/Require=allow-list needs Senders/AllowList, the list's file");
    return s;
}

void ReadStateBackend(const IniText& ini, StateSettings& state)
{
    const std::string backend = mstext::Lower(ini.Read("State", "Backend", "folder"));
    if (backend != "folder" && backend != "redis") BadValue(ini, "State", "Backend", "(folder or redis)");
    state.Backend = backend == "redis" ? StateBackend::Redis : StateBackend::Folder;
    // Without a Redis key the default address stays; a value that does not parse is refused, not
    // ignored.
    if (ini.Has("State", "Redis")) {
        const auto address = ParseRedisUrl(ini.Read("State", "Redis"));
        if (!address) BadValue(ini, "State", "Redis", "(redis://host:port/db)");
        state.Redis = *address;
    }
    state.RedisPassword = ini.Read("State", "RedisPassword", state.RedisPassword);
}

// "80, 443": ports of 1 to 65535; "any" for every port.
std::vector<int> ReadPorts(const IniText& ini, const std::vector<int>& def)
{
    if (!ini.Has("Network", "AllowedPorts")) return def;
    const std::string text = ini.Read("Network", "AllowedPorts");
    // "any" (any case) becomes the empty list, which Ports writes back as "any".
    if (mstext::Upper(text) == "ANY") return {};
    std::vector<int> ports;
    std::size_t start = 0;
    // Using `<=` gives one item after the last comma, so a trailing comma yields an empty item and
    // fails. For "80, 443" the items are "80" and "443".
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = Trim(text.substr(start, comma - start));
        // Items longer than five characters are refused before atol, so "000080" fails while
        // "65536" parses and then fails the range check.
        long port = item.empty() || item.size() > 5 ? 0 : std::atol(item.c_str());
        if (item.find_first_not_of("0123456789") != std::string::npos || port < 1 || port > 65535)
            BadValue(ini, "Network", "AllowedPorts", "(ports of 1 to 65535 separated by commas, or any)");
        ports.push_back(static_cast<int>(port));
        start = comma + 1;
    }
    return ports;
}

// The sections and keys the gateway reads: those it writes.
const std::map<std::string, std::set<std::string>>& KnownNames()
{
    // Built once from the defaults' own text: a key that FormatGatewayConfig writes is accepted,
    // and one it does not write is rejected as unknown.
    static const auto known = [] {
        std::map<std::string, std::set<std::string>> names;
        const IniText defaults(FormatGatewayConfig(GatewayConfig{}));
        for (const IniName& name : defaults.Names())
            names[mstext::Lower(name.Section)].insert(mstext::Lower(name.Key));
        return names;
    }();
    return known;
}

// Nothing in the text may be a name the gateway does not read, stand twice,
// or be no line of an INI file at all: a typing mistake is never ignored.
void CheckNames(const IniText& ini)
{
    // Only the first stray line is reported.
    if (!ini.StrayLines().empty()) FailAt(ini.StrayLines().front(), "neither a [section] nor a key=value line");
    std::string section;
    std::map<std::string, int> seen;  // lower-case "section\nkey" -> its first line
    for (const IniName& name : ini.Names()) {
        // A name with no key is a section header; it sets the section for the key lines that
        // follow it.
        if (name.Key.empty()) {
            if (!KnownNames().count(mstext::Lower(name.Section)))
                FailAt(name.Line, "unknown section [" + name.Section + "]");
            section = name.Section;
            continue;
        }
        if (section.empty()) FailAt(name.Line, "key " + name.Key + " before any [section]");
        // `at` does not throw here, because the section was checked against KnownNames when its
        // header was seen.
        if (!KnownNames().at(mstext::Lower(section)).count(mstext::Lower(name.Key)))
            FailAt(name.Line, "unknown key " + name.Key + " in [" + section + "]");
        // The duplicate key is lower-cased and joined by a newline, which neither part can
        // contain, so "MaxBytes" under [limits] and [Limits] count as one key. A section may
        // appear twice, but a key in it may not.
        const auto [first, fresh] = seen.emplace(mstext::Lower(section + "\n" + name.Key), name.Line);
        if (!fresh)
            FailAt(name.Line, section + "/" + name.Key + " given again (first on line " +
                                  std::to_string(first->second) + ")");
    }
}

std::string Number(long long value) { return std::to_string(value); }

std::string Ports(const std::vector<int>& ports)
{
    // The empty list means every port, the same meaning ReadPorts gives "any".
    if (ports.empty()) return "any";
    std::string text;
    for (const int port : ports) text += (text.empty() ? "" : ",") + std::to_string(port);
    return text;
}

}  // namespace

std::string ReadGatewayConfigFile(const std::string& fileName)
{
    std::error_code ec;
    // A folder is reported by name before fopen is tried. If the check itself fails, `ec` swallows
    // the error and the fopen error reports the problem instead.
    if (std::filesystem::is_directory(fileName, ec)) throw ConfigError("a folder, not a file");
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(fileName.c_str(), "rb"), &std::fclose);
    if (!file) throw ConfigError(std::string("cannot be read: ") + std::strerror(errno));
    std::string text;
    char buffer[8192];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get())) text.append(buffer, n);
    if (std::ferror(file.get())) throw ConfigError("cannot be read");
    return text;
}

GatewayConfig ParseGatewayConfig(const std::string& iniText)
{
    const IniText ini(iniText);
    // Names are checked before any value, so a misspelt key is reported as unknown, never silently
    // left at its default.
    CheckNames(ini);
    GatewayConfig c;
    c.Address = ReadAddress(ini, c.Address);
    c.Workers = static_cast<int>(ReadNumber(ini, "Gateway", "Workers", c.Workers, 1, 64));
    c.AnswerOwnDomain = ReadFlag(ini, "Gateway", "AnswerOwnDomain", c.AnswerOwnDomain);
    c.State.Folder = ini.Read("State", "Folder", c.State.Folder);
    // The file holds hours and minutes while the config holds seconds: GiveUpHours=48 gives
    // 172800, StaleClaimMinutes=30 gives 1800. The current defaults are divided back to hours and
    // minutes so they can act as the defaults here.
    c.State.GiveUpSeconds = 3600 * ReadNumber(ini, "State", "GiveUpHours", c.State.GiveUpSeconds / 3600, 1, 24 * 365);
    c.State.StaleClaimSeconds =
        60 * ReadNumber(ini, "State", "StaleClaimMinutes", c.State.StaleClaimSeconds / 60, 1, 7 * 24 * 60);
    c.State.MaxFiles = ReadNumber(ini, "State", "MaxFiles", c.State.MaxFiles, 1000, 100000000);
    ReadStateBackend(ini, c.State);

    GatewayVerbs& v = c.Verbs;
    // Every request word is read the same way; `word` points at the field ReadWord overwrites.
    for (auto [key, word] : {std::pair{"Page", &v.Page}, {"File", &v.File}, {"Send", &v.Send},
                             {"Split", &v.Split}, {"Whole", &v.Whole}, {"Uuencode", &v.Uuencode},
                             {"Mime", &v.Mime}, {"Btoa", &v.Btoa}, {"Open", &v.Open}, {"Binary", &v.Binary},
                             {"Cd", &v.Cd}, {"Get", &v.Get}, {"Ls", &v.Ls}, {"Quit", &v.Quit}})
        ReadWord(ini, key, *word);
    v.SplitSuffix = ini.Read("Verbs", "SplitSuffix", v.SplitSuffix);

    GatewayLimits& l = c.Limits;
    constexpr long long kGiB = 1024LL * 1024 * 1024;
    l.MaxBytes = static_cast<std::size_t>(ReadNumber(ini, "Limits", "MaxBytes", l.MaxBytes, 1, kGiB));
    l.TimeoutSeconds = ReadNumber(ini, "Limits", "TimeoutSeconds", l.TimeoutSeconds, 1, 24 * 3600);
    l.ConnectTimeoutSeconds = ReadNumber(ini, "Limits", "ConnectTimeoutSeconds", l.ConnectTimeoutSeconds, 1, 3600);
    l.MaxRedirects = ReadNumber(ini, "Limits", "MaxRedirects", l.MaxRedirects, 0, 50);
    l.MaxParts = static_cast<int>(ReadNumber(ini, "Limits", "MaxParts", l.MaxParts, 1, 100000));
    l.MaxReplyBytes =
        static_cast<std::size_t>(ReadNumber(ini, "Limits", "MaxReplyBytes", l.MaxReplyBytes, 16 * 1024, kGiB));
    l.MaxRequestBytes =
        static_cast<std::size_t>(ReadNumber(ini, "Limits", "MaxRequestBytes", l.MaxRequestBytes, 1024, kGiB));
    // Must come after the Verbs loop, because the format is spelled in the configured words.
    l.DefaultFormat = ReadFormat(ini, v, l.DefaultFormat);
    // 0 is allowed; gateway.cpp's FitsOneMail treats a chunk of 0 KiB as always fitting one mail.
    l.DefaultChunkKb = static_cast<int>(ReadNumber(ini, "Limits", "DefaultChunk", l.DefaultChunkKb, 0, 1000000));
    constexpr long long kTiB = 1024 * kGiB;
    l.MaxMailsPerSenderPerDay = ReadNumber(ini, "Limits", "MaxMailsPerSenderPerDay", l.MaxMailsPerSenderPerDay, 1, 1000000000);
    l.MaxMailsPerSenderPerHour =
        ReadNumber(ini, "Limits", "MaxMailsPerSenderPerHour", l.MaxMailsPerSenderPerHour, 1, 1000000000);
    l.MaxMailsPerHour = ReadNumber(ini, "Limits", "MaxMailsPerHour", l.MaxMailsPerHour, 1, 1000000000);
    l.MaxBytesPerSenderPerDay = ReadNumber(ini, "Limits", "MaxBytesPerSenderPerDay", l.MaxBytesPerSenderPerDay, 1024, kTiB);
    l.MaxBytesPerDay = ReadNumber(ini, "Limits", "MaxBytesPerDay", l.MaxBytesPerDay, 1024, kTiB);
    l.MaxFetchBytesPerSenderPerDay =
        ReadNumber(ini, "Limits", "MaxFetchBytesPerSenderPerDay", l.MaxFetchBytesPerSenderPerDay, 1024, kTiB);
    l.MaxFetchBytesPerDay = ReadNumber(ini, "Limits", "MaxFetchBytesPerDay", l.MaxFetchBytesPerDay, 1024, kTiB);
    // 0 is the only limit here that may be zero.
    l.MaxNoticesPerHour = ReadNumber(ini, "Limits", "MaxNoticesPerHour", l.MaxNoticesPerHour, 0, 1000000);
    l.RecipientDelimiter = ReadDelimiters(ini, l.RecipientDelimiter);

    // Comes after RecipientDelimiter is read, because the allow list's entries depend on it.
    c.Senders = ReadSenders(ini, c.Senders, l.RecipientDelimiter);

    c.Network.AllowLoopback = ReadFlag(ini, "Network", "AllowLoopback", c.Network.AllowLoopback);
    c.Network.AllowPrivate = ReadFlag(ini, "Network", "AllowPrivate", c.Network.AllowPrivate);
    c.Network.AllowLinkLocal = ReadFlag(ini, "Network", "AllowLinkLocal", c.Network.AllowLinkLocal);
    c.Network.AllowedPorts = ReadPorts(ini, c.Network.AllowedPorts);

    c.Smtp.Host = ReadHost(ini, c.Smtp.Host);
    c.Smtp.Port = static_cast<int>(ReadNumber(ini, "Smtp", "Port", c.Smtp.Port, 1, 65535));
    c.Smtp.TimeoutSeconds = ReadNumber(ini, "Smtp", "TimeoutSeconds", c.Smtp.TimeoutSeconds, 1, 3600);
    c.Smtp.MaxMailBytes =
        static_cast<std::size_t>(ReadNumber(ini, "Smtp", "MaxMailBytes", c.Smtp.MaxMailBytes, 64 * 1024, kGiB));
    return c;
}

GatewayConfig LoadGatewayConfig(const std::string& fileName)
{
    try {
        return ParseGatewayConfig(ReadGatewayConfigFile(fileName));
    } catch (const ConfigError& e) {
        // The file name is put in front of every error, including those from the allow list, which
        // carry their own file name too.
        throw ConfigError(fileName + ": " + e.what());
    }
}

std::vector<std::string> GatewayConfigWarnings(const std::string& iniText)
{
    std::vector<std::string> warnings;
    // Only checks whether the key appears, without checking its value: an explicit Require=any
    // gives no warning. The text is not validated here.
    if (!IniText(iniText).Has("Senders", "Require"))
        warnings.push_back("[Senders] Require is not set: every sender is answered, whoever it claims to be; set "
                           "Require=authenticated and AuthServId (or Require=allow-list and AllowList)");
    return warnings;
}

std::string FormatGatewayConfig(const GatewayConfig& c)
{
    const GatewayVerbs& v = c.Verbs;
    const GatewayLimits& l = c.Limits;
    const auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
    // The order of sections and keys here is the order of the written text. Adding a key here also
    // makes ParseGatewayConfig accept it (through KnownNames), so a new setting needs both a line
    // here and a read in ParseGatewayConfig.
    const std::vector<std::pair<std::string, std::vector<std::pair<const char*, std::string>>>> sections = {
        {"Gateway", {{"Address", c.Address}, {"Workers", Number(c.Workers)}, {"AnswerOwnDomain", flag(c.AnswerOwnDomain)}}},
        {"Senders",
         {{"Require", RequirementName(c.Senders.Require)},
          {"AuthServId", c.Senders.AuthServId},
          {"AllowList", c.Senders.AllowListFile}}},
        {"State",
         {{"Folder", c.State.Folder},
          {"GiveUpHours", Number(c.State.GiveUpSeconds / 3600)},
          {"StaleClaimMinutes", Number(c.State.StaleClaimSeconds / 60)},
          {"MaxFiles", Number(c.State.MaxFiles)},
          {"Backend", c.State.Backend == StateBackend::Redis ? "redis" : "folder"},
          {"Redis", FormatRedisUrl(c.State.Redis)},
          // Shown as set or not: the settings are pasted into reports.
          {"RedisPassword", c.State.RedisPassword.empty() ? "" : "********"}}},
        {"Verbs",
         {{"Page", v.Page}, {"File", v.File}, {"Send", v.Send}, {"Split", v.Split}, {"SplitSuffix", v.SplitSuffix},
          {"Whole", v.Whole}, {"Uuencode", v.Uuencode}, {"Mime", v.Mime}, {"Btoa", v.Btoa}, {"Open", v.Open},
          {"Binary", v.Binary}, {"Cd", v.Cd}, {"Get", v.Get}, {"Ls", v.Ls}, {"Quit", v.Quit}}},
        {"Limits",
         {{"MaxBytes", Number(static_cast<long long>(l.MaxBytes))},
          {"TimeoutSeconds", Number(l.TimeoutSeconds)},
          {"ConnectTimeoutSeconds", Number(l.ConnectTimeoutSeconds)},
          {"MaxRedirects", Number(l.MaxRedirects)},
          {"MaxParts", Number(l.MaxParts)},
          {"MaxReplyBytes", Number(static_cast<long long>(l.MaxReplyBytes))},
          {"MaxRequestBytes", Number(static_cast<long long>(l.MaxRequestBytes))},
          {"DefaultFormat", l.DefaultFormat == ReplyFormat::Mime ? v.Mime : v.Uuencode},
          {"DefaultChunk", Number(l.DefaultChunkKb)},
          {"MaxMailsPerSenderPerDay", Number(l.MaxMailsPerSenderPerDay)},
          {"MaxMailsPerSenderPerHour", Number(l.MaxMailsPerSenderPerHour)},
          {"MaxMailsPerHour", Number(l.MaxMailsPerHour)},
          {"MaxBytesPerSenderPerDay", Number(l.MaxBytesPerSenderPerDay)},
          {"MaxBytesPerDay", Number(l.MaxBytesPerDay)},
          {"MaxFetchBytesPerSenderPerDay", Number(l.MaxFetchBytesPerSenderPerDay)},
          {"MaxFetchBytesPerDay", Number(l.MaxFetchBytesPerDay)},
          {"MaxNoticesPerHour", Number(l.MaxNoticesPerHour)},
          {"RecipientDelimiter", l.RecipientDelimiter}}},
        {"Network",
         {{"AllowLoopback", flag(c.Network.AllowLoopback)},
          {"AllowPrivate", flag(c.Network.AllowPrivate)},
          {"AllowLinkLocal", flag(c.Network.AllowLinkLocal)},
          {"AllowedPorts", Ports(c.Network.AllowedPorts)}}},
        {"Smtp",
         {{"Host", c.Smtp.Host},
          {"Port", Number(c.Smtp.Port)},
          {"TimeoutSeconds", Number(c.Smtp.TimeoutSeconds)},
          {"MaxMailBytes", Number(static_cast<long long>(c.Smtp.MaxMailBytes))}}},
    };
    std::string text;
    for (const auto& [section, keys] : sections) {
        // Sections are separated by a blank line, with none before the first.
        text += (text.empty() ? "[" : "\n[") + section + "]\n";
        for (const auto& [key, value] : keys) text += std::string(key) + "=" + value + "\n";
    }
    return text;
}

std::optional<RedisAddress> ParseRedisUrl(const std::string& url)
{
    constexpr std::string_view kScheme = "redis://";
    if (url.size() > 300 || url.compare(0, kScheme.size(), kScheme) != 0) return std::nullopt;
    const std::string rest = url.substr(kScheme.size());
    const std::size_t slash = std::min(rest.find('/'), rest.size());
    const std::string hostPort = rest.substr(0, slash), db = slash < rest.size() ? rest.substr(slash + 1) : "";
    // The last colon splits off the port. An IPv6 host in brackets is refused by the character
    // check on the host below.
    const std::size_t colon = hostPort.rfind(':');
    RedisAddress address;
    address.Host = hostPort.substr(0, colon);
    const auto number = [](const std::string& text, int low, int high) -> std::optional<int> {
        if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        const int value = std::atoi(text.c_str());
        return value >= low && value <= high ? std::optional<int>(value) : std::nullopt;
    };
    if (colon != std::string::npos) {
        const auto port = number(hostPort.substr(colon + 1), 1, 65535);
        if (!port) return std::nullopt;
        address.Port = *port;
    }
    if (!db.empty()) {
        const auto database = number(db, 0, 9999);
        if (!database) return std::nullopt;
        address.Database = *database;
    }
    if (address.Host.empty() || address.Host.find_first_of(" \t@/[]") != std::string::npos) return std::nullopt;
    return address;
}

std::string FormatRedisUrl(const RedisAddress& address)
{
    // The port and database are always written, so parsing this text gives back the same address.
    return "redis://" + address.Host + ":" + std::to_string(address.Port) + "/" + std::to_string(address.Database);
}
