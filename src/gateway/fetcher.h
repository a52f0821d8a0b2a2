// Fetching a URL with libcurl, for a request: HTTP, HTTPS and FTP only,
// within the gateway's limits of size, time and redirects, and only from
// addresses and ports the network policy allows: a URL's port before
// anything connects to it (redirects are followed one hop at a time), the
// address of every connection after its name lookup.
#pragma once

#include "gateway/gateway_config.h"
#include "gateway/reply_builder.h"

#include <cstdint>
#include <string>

struct FetchResult {
    bool Ok = false;
    std::string Error;  // for the reply: one short line
    FetchedDocument Document;
    bool TooLarge = false;         // stopped at the fetch's limit of bytes
    std::size_t BytesFetched = 0;  // what came in, redirects and a cut-off fetch included
};

struct FetchPolicy {
    GatewayLimits Limits;
    NetworkPolicy Network;
};

// At most `maxBytes` (and never more than the policy's MaxBytes): a
// larger document is refused as soon as its length is known.
FetchResult FetchUrl(const std::string& url, const FetchPolicy& policy, std::size_t maxBytes = SIZE_MAX);

// libcurl's start-up; call once before the first fetch or send.
void InitNetwork();
