#include "gateway/gateway_config.h"

#include "base/file_util.h"
#include "base/text_util.h"
#include "gateway/ini_text.h"
#include "mail/mail_text.h"

#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace {

// A whole decimal number within [low, high]; `def` when the key is missing.
long long ReadNumber(const IniText& ini, const char* section, const char* key, long long def, long long low,
                     long long high)
{
    if (!ini.Has(section, key)) return def;
    const std::string text = ini.Read(section, key);
    long long value = 0;
    bool ok = !text.empty() && text.size() <= 18;
    for (const char c : text) {
        if (c < '0' || c > '9') ok = false;
        else value = value * 10 + (c - '0');
    }
    if (!ok || value < low || value > high)
        throw std::runtime_error(std::string("Bad value for ") + section + "/" + key + ": \"" + text + "\"");
    return value;
}

bool ReadFlag(const IniText& ini, const char* section, const char* key, bool def)
{
    return ReadNumber(ini, section, key, def ? 1 : 0, 0, 1) == 1;
}

void ReadWord(const IniText& ini, const char* key, std::string& word)
{
    const std::string value = ini.Read("Verbs", key, word);
    if (value.empty() || value.find_first_of(" \t") != std::string::npos)
        throw std::runtime_error(std::string("Bad value for Verbs/") + key + ": a request word is one word");
    word = value;
}

ReplyFormat ReadFormat(const IniText& ini, const GatewayVerbs& verbs, ReplyFormat def)
{
    if (!ini.Has("Limits", "DefaultFormat")) return def;
    const std::string upper = mstext::Upper(ini.Read("Limits", "DefaultFormat"));
    if (upper == mstext::Upper(verbs.Uuencode)) return ReplyFormat::Uuencode;
    if (upper == mstext::Upper(verbs.Mime)) return ReplyFormat::Mime;
    throw std::runtime_error("Bad value for Limits/DefaultFormat: " + verbs.Uuencode + " or " + verbs.Mime);
}

// "80, 443": ports of 1 to 65535; "any" for every port.
std::vector<int> ReadPorts(const IniText& ini, const std::vector<int>& def)
{
    if (!ini.Has("Network", "AllowedPorts")) return def;
    const std::string text = ini.Read("Network", "AllowedPorts");
    if (mstext::Upper(text) == "ANY") return {};
    std::vector<int> ports;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = Trim(text.substr(start, comma - start));
        long port = item.empty() || item.size() > 5 ? 0 : std::atol(item.c_str());
        if (item.find_first_not_of("0123456789") != std::string::npos || port < 1 || port > 65535)
            throw std::runtime_error("Bad value for Network/AllowedPorts: \"" + text + "\"");
        ports.push_back(static_cast<int>(port));
        start = comma + 1;
    }
    return ports;
}

}  // namespace

GatewayConfig ParseGatewayConfig(const std::string& iniText)
{
    const IniText ini(iniText);
    GatewayConfig c;
    c.Address = ini.Read("Gateway", "Address", c.Address);
    c.Workers = static_cast<int>(ReadNumber(ini, "Gateway", "Workers", c.Workers, 1, 64));
    c.State.Folder = ini.Read("State", "Folder", c.State.Folder);
    c.State.GiveUpSeconds = 3600 * ReadNumber(ini, "State", "GiveUpHours", c.State.GiveUpSeconds / 3600, 1, 24 * 365);
    c.State.StaleClaimSeconds =
        60 * ReadNumber(ini, "State", "StaleClaimMinutes", c.State.StaleClaimSeconds / 60, 1, 7 * 24 * 60);

    GatewayVerbs& v = c.Verbs;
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
    l.DefaultFormat = ReadFormat(ini, v, l.DefaultFormat);
    l.DefaultChunkKb = static_cast<int>(ReadNumber(ini, "Limits", "DefaultChunk", l.DefaultChunkKb, 0, 1000000));
    constexpr long long kTiB = 1024 * kGiB;
    l.MaxMailsPerSenderPerDay = ReadNumber(ini, "Limits", "MaxMailsPerSenderPerDay", l.MaxMailsPerSenderPerDay, 1, 1000000000);
    l.MaxBytesPerSenderPerDay = ReadNumber(ini, "Limits", "MaxBytesPerSenderPerDay", l.MaxBytesPerSenderPerDay, 1024, kTiB);
    l.MaxBytesPerDay = ReadNumber(ini, "Limits", "MaxBytesPerDay", l.MaxBytesPerDay, 1024, kTiB);

    c.Network.AllowLoopback = ReadFlag(ini, "Network", "AllowLoopback", c.Network.AllowLoopback);
    c.Network.AllowPrivate = ReadFlag(ini, "Network", "AllowPrivate", c.Network.AllowPrivate);
    c.Network.AllowLinkLocal = ReadFlag(ini, "Network", "AllowLinkLocal", c.Network.AllowLinkLocal);
    c.Network.AllowedPorts = ReadPorts(ini, c.Network.AllowedPorts);

    c.Smtp.Host = ini.Read("Smtp", "Host", c.Smtp.Host);
    c.Smtp.Port = static_cast<int>(ReadNumber(ini, "Smtp", "Port", c.Smtp.Port, 1, 65535));
    c.Smtp.TimeoutSeconds = ReadNumber(ini, "Smtp", "TimeoutSeconds", c.Smtp.TimeoutSeconds, 1, 3600);
    c.Smtp.MaxMailBytes =
        static_cast<std::size_t>(ReadNumber(ini, "Smtp", "MaxMailBytes", c.Smtp.MaxMailBytes, 64 * 1024, kGiB));
    return c;
}

GatewayConfig LoadGatewayConfig(const std::string& fileName)
{
    return ParseGatewayConfig(ReadWholeFile(fileName));
}
