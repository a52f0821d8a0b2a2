// The gateway's settings: its own address, the words its requests use, the
// limits of a fetch and a reply, which addresses it may reach, and the SMTP
// server its replies go through. Read from a small INI file; every missing
// key keeps the default below. The default words are those of the gateway's
// section in the program's server file, so the program's requests for it
// need no set-up on either side.
#pragma once

#include "gateway/sender_check.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The words of a request, matched without regard to case.
struct GatewayVerbs {
    std::string Page = "PAGE";         // PAGE url: the page as text, the original attached
    std::string File = "FILE";         // FILE url: the file, uuencoded or MIME
    std::string Send = "SEND";         // SEND url: a page or a file, as the server says it is
    std::string Split = "SPLIT";       // SPLIT n[K]: parts of at most n KiB (0: one mail)
    std::string SplitSuffix = "K";     // optional after the number of SPLIT
    std::string Whole = "WHOLE";       // one mail, not split
    std::string Uuencode = "UUENCODE";
    std::string Mime = "MIME";
    std::string Btoa = "BTOA";         // understood, and refused
    std::string Open = "OPEN";         // OPEN host: the start of an FTP script
    std::string Binary = "BINARY";
    std::string Cd = "CD";
    std::string Get = "GET";
    std::string Ls = "LS";
    std::string Quit = "QUIT";         // ends the request; nothing after it is read
    bool operator==(const GatewayVerbs&) const = default;
};

enum class ReplyFormat { Default, Uuencode, Mime, Btoa };

struct GatewayLimits {
    std::size_t MaxBytes = 10 * 1024 * 1024;  // of one fetched page or file
    long TimeoutSeconds = 120;                 // of one whole fetch
    long ConnectTimeoutSeconds = 20;
    long MaxRedirects = 5;
    int MaxParts = 200;                        // mails of one split reply
    std::size_t MaxReplyBytes = 2 * 1024 * 1024;  // of the mail that answers a page or a listing
    std::size_t MaxRequestBytes = 256 * 1024;  // a longer mail is no request
    // What FILE and SEND give when the request names no format or split.
    ReplyFormat DefaultFormat = ReplyFormat::Uuencode;
    int DefaultChunkKb = 60;
    // What the gateway sends in a day (UTC), to one sender and to all: a
    // forged sender must not turn it into an amplifier. Kept in the state
    // store (the program always has one; a handler without one, in
    // tests, counts nothing).
    long long MaxMailsPerSenderPerDay = 500;
    long long MaxMailsPerSenderPerHour = 100;
    long long MaxMailsPerHour = 2000;  // to all senders
    long long MaxBytesPerSenderPerDay = 50LL * 1024 * 1024;
    long long MaxBytesPerDay = 1024LL * 1024 * 1024;
    // What the gateway fetches in a day, for one sender and for all: the
    // bytes are reserved before a fetch, so a request the reply limits
    // refuse still cannot make the gateway a downloader.
    long long MaxFetchBytesPerSenderPerDay = 50LL * 1024 * 1024;
    long long MaxFetchBytesPerDay = 1024LL * 1024 * 1024;
    // Notices of a limit to all senders in an hour; past it, silence.
    long long MaxNoticesPerHour = 20;
    // The characters that start a tag in an address's local part: a
    // sender is counted by its mailbox without the tag. Empty: no tags.
    std::string RecipientDelimiter = "+";
    bool operator==(const GatewayLimits&) const = default;
};

// Loopback, private and link-local addresses stay out of reach unless allowed.
struct NetworkPolicy {
    bool AllowLoopback = false;
    bool AllowPrivate = false;    // the private ranges of IPv4 and unique-local IPv6
    bool AllowLinkLocal = false;  // where cloud hosts answer with their secrets
    // The ports a fetch may connect to (redirects included); empty: any.
    std::vector<int> AllowedPorts = {80, 443, 21, 8080};
    bool operator==(const NetworkPolicy&) const = default;
};

struct SmtpSettings {
    std::string Host = "127.0.0.1";
    int Port = 25;
    long TimeoutSeconds = 60;
    // The largest mail the server takes (a common default of mail servers):
    // a file that would make a larger mail goes in parts that fit.
    std::size_t MaxMailBytes = 10240000;
    bool operator==(const SmtpSettings&) const = default;
};

enum class StateBackend { Folder, Redis };

// Where a Redis server listens: "redis://host:port/db".
struct RedisAddress {
    std::string Host = "127.0.0.1";
    int Port = 6379;
    int Database = 0;
    bool operator==(const RedisAddress&) const = default;
};

// "redis://host[:port][/db]" (port 6379 and database 0 when left out);
// nothing when the text is not one.
std::optional<RedisAddress> ParseRedisUrl(const std::string& url);
std::string FormatRedisUrl(const RedisAddress& address);

// What the gateway remembers between runs, and for how long it tries.
struct StateSettings {
    // The state folder; empty: beside the Maildir ("DIR.quillo-state"), or
    // for a mail on standard input the program's built-in folder.
    std::string Folder;
    long long GiveUpSeconds = 3 * 24 * 3600;  // a reply the relay refuses for now this long is given up
    long long StaleClaimSeconds = 3600;       // a mail or request claimed this long by a run that ended is taken again
    // The most files the folder keeps: past it the oldest go first.
    long long MaxFiles = 200000;
    // Where the counts, notices and claims of requests live: the folder, or
    // a Redis server that several gateway hosts share (the kept texts of a
    // reply for its retries stay in the folder of the host that sends them).
    StateBackend Backend = StateBackend::Folder;
    RedisAddress Redis;
    std::string RedisPassword;  // AUTH's password; empty: none
    bool operator==(const StateSettings&) const = default;
};

struct GatewayConfig {
    std::string Address = "gateway@quillo.example";  // the From of every reply
    int Workers = 4;                                 // mails of a Maildir worked on at once
    // Senders at the gateway's own domain are answered only when its users
    // live there: a forged one would make it mail the host's own mailboxes.
    bool AnswerOwnDomain = false;
    StateSettings State;
    // Whom it answers: everyone (any), senders its mail server vouches for
    // (authenticated), or those of a list (allow-list).
    SenderSettings Senders;
    GatewayVerbs Verbs;
    GatewayLimits Limits;
    NetworkPolicy Network;
    SmtpSettings Smtp;
    bool operator==(const GatewayConfig&) const = default;
};

// A configuration that cannot be used as it is; the text names the file,
// the line and the key or section.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The settings an INI text gives; every missing key keeps its default.
// Throws ConfigError, naming the line, for an unknown section or key, a key
// given twice, a line that is no section, key or comment, and a value that
// is not one of its key (a number out of its range, a word with blanks, an
// unusable address).
GatewayConfig ParseGatewayConfig(const std::string& iniText);
// What an operator is warned of in settings that work: one line each.
std::vector<std::string> GatewayConfigWarnings(const std::string& iniText);
// A configuration file's text; throws ConfigError when it cannot be read.
std::string ReadGatewayConfigFile(const std::string& fileName);
// The same from a file; a missing or unreadable file is a ConfigError too,
// so that a mistyped name never runs the gateway on its defaults.
GatewayConfig LoadGatewayConfig(const std::string& fileName);
// Every key with its value, as an INI text that ParseGatewayConfig reads
// back to the same settings: what an operator checks before going live.
std::string FormatGatewayConfig(const GatewayConfig& config);
