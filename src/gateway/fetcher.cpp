#include "gateway/fetcher.h"

#include "gateway/address_screen.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <memory>

namespace {

struct Transfer {
    const FetchPolicy* Policy;
    std::size_t MaxBytes;  // of this fetch
    std::string Data;
    std::size_t Received = 0;  // over every hop, for the day's counts
    bool TooLarge = false;
    bool Refused = false;  // a connection was about to go where the gateway does not reach
};

size_t Collect(char* bytes, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t.Data.size() + n > t.MaxBytes) {
        t.TooLarge = true;
        return 0;  // ends the transfer
    }
    t.Data.append(bytes, n);
    t.Received += n;
    return n;
}

// Every connection, FTP data connections included, opens here.
curl_socket_t OpenScreenedSocket(void* user, curlsocktype, curl_sockaddr* address)
{
    auto& t = *static_cast<Transfer*>(user);
    if (!IsAddressAllowed(&address->addr, t.Policy->Network)) {
        t.Refused = true;
        return CURL_SOCKET_BAD;
    }
    return socket(address->family, address->socktype, address->protocol);
}

// The port the URL names, or its scheme's; 0 when the URL cannot be read.
long UrlPort(const std::string& url)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    char* port = nullptr;
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK)
        return 0;
    const long value = std::atol(port);
    curl_free(port);
    return value;
}

// One text for every address or port the gateway does not reach: the
// sender learns nothing of what listens there.
const char* const kNotReached = "that address is not reached by this gateway";

// The reason of a failure for the reply, in a few words of the gateway's
// own: libcurl's texts carry timings, resolved addresses and the server's
// words, and the sender learns nothing of the gateway's network from them.
std::string ConnectionReason(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return "name not found";
    case CURLE_COULDNT_CONNECT: return "could not connect";
    case CURLE_OPERATION_TIMEDOUT: return "timed out";
    case CURLE_TOO_MANY_REDIRECTS: return "too many redirects";
    case CURLE_UNSUPPORTED_PROTOCOL: return "a redirect led to a scheme other than http, https or ftp";
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_COULDNT_RETR_FILE: return "not found on the server";
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_LOGIN_DENIED: return "the server refused access";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION: return "no secure connection could be made";
    case CURLE_URL_MALFORMAT: return "a bad URL";
    case CURLE_BAD_CONTENT_ENCODING: return "the server's compression is broken";
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return "the connection broke off";
    default: return "the fetch failed";
    }
}

std::string ErrorText(CURLcode code, const Transfer& t, long httpStatus)
{
    if (t.TooLarge || code == CURLE_FILESIZE_EXCEEDED)
        return "larger than the gateway's limit of " + std::to_string(t.MaxBytes) + " bytes";
    if (t.Refused) return kNotReached;
    if (code == CURLE_HTTP_RETURNED_ERROR) return "the server answered HTTP " + std::to_string(httpStatus);
    return ConnectionReason(code);
}

}  // namespace

void InitNetwork() { curl_global_init(CURL_GLOBAL_DEFAULT); }

namespace {

using Clock = std::chrono::steady_clock;

void SetOptions(CURL* h, Transfer& t)
{
    const GatewayLimits& limits = t.Policy->Limits;
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    // Redirects are followed here, one hop at a time, so that each new
    // URL's port is screened before anything connects to it.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.ConnectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.MaxBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OpenScreenedSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(h, CURLOPT_PROXY, "");  // no proxy from the environment: the screen sees the real peer
    curl_easy_setopt(h, CURLOPT_FTP_SKIP_PASV_IP, 1L);  // FTP data from the server's own address only
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_USERAGENT, "quillo-gateway/1.0");
}

bool IsFetchedScheme(const std::string& url)
{
    for (const char* scheme : {"http://", "https://", "ftp://"})
        if (strncasecmp(url.c_str(), scheme, std::strlen(scheme)) == 0) return true;
    return false;
}

// Where a 3xx answer leads; empty when it is no redirect.
std::string RedirectTarget(CURL* h)
{
    long status = 0;
    char* target = nullptr;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target);
    return status >= 300 && status < 400 && target ? target : "";
}

}  // namespace

FetchResult FetchUrl(const std::string& url, const FetchPolicy& policy, std::size_t maxBytes)
{
    FetchResult result;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        result.Error = "the gateway could not start a fetch";
        return result;
    }
    CURL* h = curl.get();
    Transfer t{&policy, std::min(maxBytes, policy.Limits.MaxBytes), {}, 0, false, false};
    SetOptions(h, t);
    const auto deadline = Clock::now() + std::chrono::seconds(policy.Limits.TimeoutSeconds);
    std::string current = url;
    for (long hop = 0;; ++hop) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (!IsFetchedScheme(current)) result.Error = ConnectionReason(CURLE_UNSUPPORTED_PROTOCOL);
        else if (!IsPortAllowed(UrlPort(current), policy.Network)) result.Error = kNotReached;
        else if (left <= 0) result.Error = ConnectionReason(CURLE_OPERATION_TIMEDOUT);
        if (!result.Error.empty()) break;
        t.Data.clear();
        curl_easy_setopt(h, CURLOPT_URL, current.c_str());
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
        const CURLcode code = curl_easy_perform(h);
        if (code != CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
            result.Error = ErrorText(code, t, status);
            break;
        }
        const std::string next = RedirectTarget(h);
        if (next.empty()) {
            char* type = nullptr;
            curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type);
            result.Ok = true;
            result.Document = {current, type ? type : "", std::move(t.Data)};
            break;
        }
        if (hop >= policy.Limits.MaxRedirects) {
            result.Error = ConnectionReason(CURLE_TOO_MANY_REDIRECTS);
            break;
        }
        current = next;
    }
    result.TooLarge = t.TooLarge;
    result.BytesFetched = t.Received;
    return result;
}
