// Fetching a URL with libcurl, for a request: HTTP, HTTPS and FTP only,
// within the gateway's limits of size, time and redirects, and only from
// addresses the network policy allows (checked on each connection, after
// every lookup and redirect).
#pragma once

#include "gateway/gateway_config.h"
#include "gateway/reply_builder.h"

#include <string>

struct FetchResult {
    bool Ok = false;
    std::string Error;  // for the reply: one short line
    FetchedDocument Document;
};

struct FetchPolicy {
    GatewayLimits Limits;
    NetworkPolicy Network;
};

FetchResult FetchUrl(const std::string& url, const FetchPolicy& policy);

// libcurl's start-up; call once before the first fetch or send.
void InitNetwork();
