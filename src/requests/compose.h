// Turning one URL into the request mail for the gateway that serves it:
// a pages request, a binary-file request, an FTP script, or the mail a
// "mailserver:" text spells out.
#pragma once

#include "mail/message.h"
#include "servers/server_directory.h"

#include <functional>
#include <string>

// The host and path of a URL: the text between "//" and the next "/", and
// the text after that "/". Both empty unless the URL has "//" and a later "/".
struct TURLParts {
    std::string Host;
    std::string Path;
};

TURLParts SplitUrl(const std::string& url);

// Separates the address, the subject and the body lines of a "mailserver:" text.
inline constexpr char kFieldSeparator = '\x9F';

// Whether "mailserver:" occurs anywhere in the text (case-sensitive).
bool IsMailserverUrl(const std::string& text);

// Whether the URL names a binary file: its extension is in neither list of
// text types. `lists` is LF + "nbinary.ext" + LF + "unbinary.txt".
bool IsBinaryUrl(const std::string& url, const std::string& lists);

// Everything a composition reads, taken at the moment of the call.
struct RequestSettings {
    std::string PagesGateway, BinaryGateway, FtpGateway;
    DerivedSettings Derived;
    int prefBinaryFormat = 1;
    bool Chunks = false;
    int ChunkSize = 60;
    std::string ProgramDir;
    ServerKeyReader ReadKey;
    // Reads a file of the program folder whole; empty when missing.
    std::function<std::string(const std::string& name)> ReadFile;
    // Receives the trace lines "To: ", "\tSubject: " and "Body: ".
    std::function<void(const std::string& line)> Log;
};

// The script lines that pick the return format and the splitting.
std::string FtpFormatLine(const RequestSettings& s, const std::string& gateway);
std::string FtpSplitLine(const RequestSettings& s, const std::string& gateway);

// Clears the message and composes the request for the URL; false when no
// form applies (another scheme and no "mailserver:").
bool ComposeRequest(const std::string& url, const RequestSettings& settings, TmsMessage& message);

// What the show-instead-of-send mode displays: the first recipient and the
// subject (together cut to 255 characters), then the body.
std::string RequestDisplay(const TmsMessage& message);

// The extension lists as IsBinaryUrl takes them.
std::string NonBinaryLists(const RequestSettings& settings);
