// Reading a request from the text of a mail body. The gateway understands
// the forms the program composes for it: a page or file line with its URL
// (from the verb or from a template), lines that pick the return format and
// the split, and FTP scripts (OPEN host, BINARY, format, split, CD, GET or
// LS, QUIT). One request per mail.
#pragma once

#include "gateway/gateway_config.h"

#include <string>
#include <vector>

enum class RequestKind { Page, File, Send, FtpFile, FtpList };

struct GatewayRequest {
    RequestKind Kind = RequestKind::Page;
    std::string Url;  // http://, https:// or ftp://, checked by CheckRequestUrl
    ReplyFormat Format = ReplyFormat::Default;
    int ChunkKb = -1;  // -1: not said; 0: one mail; else the part size in KiB
};

enum class RequestVerdict {
    NotARequest,  // nothing in the mail asks for anything: no reply
    Request,
    Bad,  // asks for something in a way the gateway cannot serve: a short reply says why
};

struct ParsedRequest {
    RequestVerdict Verdict = RequestVerdict::NotARequest;
    GatewayRequest Request;
    std::string Error;  // for Bad: the reason, one line
};

// The largest part size a request can name; a larger number means one mail.
inline constexpr int kMaxChunkKb = 1000000;
// The longest URL the gateway fetches.
inline constexpr std::size_t kMaxUrlLength = 2048;

// The request in the body's lines. A mail is a request when its first
// non-empty line begins with one of the words or with an http, https or
// ftp URL; reading stops at QUIT or at a signature line ("-- "). A URL or
// FTP host beyond ASCII, read in the body's `charset`, is taken in its
// ASCII form (the host in IDNA, the rest percent-encoded UTF-8).
ParsedRequest ParseRequest(const std::vector<std::string>& lines, const GatewayVerbs& verbs,
                           const std::string& charset = {});

// Empty when the URL may be fetched as it is written, else why not: only
// http, https and ftp, printable ASCII without blanks, a host, no user name
// or password in it.
std::string CheckRequestUrl(const std::string& url);
