#include "gateway/fetcher.h"

#include "gateway/address_screen.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>

namespace {

struct Transfer {
    const FetchPolicy* Policy;
    std::string Data;
    bool TooLarge = false;
    bool Refused = false;  // a connection was about to go where the gateway does not reach
    long RefusedPort = 0;  // the port a request was refused to
};

size_t Collect(char* bytes, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t.Data.size() + n > t.Policy->Limits.MaxBytes) {
        t.TooLarge = true;
        return 0;  // ends the transfer
    }
    t.Data.append(bytes, n);
    return n;
}

// Every connection, redirects and FTP data connections included, opens here.
curl_socket_t OpenScreenedSocket(void* user, curlsocktype, curl_sockaddr* address)
{
    auto& t = *static_cast<Transfer*>(user);
    if (!IsAddressAllowed(&address->addr, t.Policy->Network)) {
        t.Refused = true;
        return CURL_SOCKET_BAD;
    }
    return socket(address->family, address->socktype, address->protocol);
}

// Before each request, redirects included: the port must be an allowed one.
int ScreenPort(void* user, char*, char*, int port, int)
{
    auto& t = *static_cast<Transfer*>(user);
    if (IsPortAllowed(port, t.Policy->Network)) return CURL_PREREQFUNC_OK;
    t.RefusedPort = port;
    return CURL_PREREQFUNC_ABORT;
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

std::string PortRefusal(long port) { return "port " + std::to_string(port) + " is not reached by this gateway"; }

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

std::string ErrorText(CURLcode code, const Transfer& t, long httpStatus, long maxBytes)
{
    if (t.RefusedPort != 0) return PortRefusal(t.RefusedPort);
    if (t.TooLarge || code == CURLE_FILESIZE_EXCEEDED)
        return "larger than the gateway's limit of " + std::to_string(maxBytes) + " bytes";
    if (t.Refused) return "that address is not reached by this gateway";
    if (code == CURLE_HTTP_RETURNED_ERROR) return "the server answered HTTP " + std::to_string(httpStatus);
    return ConnectionReason(code);
}

}  // namespace

void InitNetwork() { curl_global_init(CURL_GLOBAL_DEFAULT); }

FetchResult FetchUrl(const std::string& url, const FetchPolicy& policy)
{
    FetchResult result;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        result.Error = "the gateway could not start a fetch";
        return result;
    }
    if (const long port = UrlPort(url); !IsPortAllowed(port, policy.Network)) {
        result.Error = PortRefusal(port);
        return result;
    }
    CURL* h = curl.get();
    Transfer t{&policy, {}, false, false, 0};
    const GatewayLimits& limits = policy.Limits;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, limits.MaxRedirects);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, limits.TimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.ConnectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.MaxBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OpenScreenedSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, ScreenPort);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(h, CURLOPT_PROXY, "");  // no proxy from the environment: the screen sees the real peer
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_USERAGENT, "quillo-gateway/1.0");
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        result.Error = ErrorText(code, t, status, static_cast<long>(limits.MaxBytes));
        return result;
    }
    char* effective = nullptr;
    char* type = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type);
    result.Ok = true;
    result.Document = {effective ? effective : url, type ? type : "", std::move(t.Data)};
    return result;
}
