/*
 * Sends one finished mail text to one recipient through libcurl's SMTP client, feeding the body
 * from memory through a read callback. Unusable addresses are refused before any connection, as a
 * permanent failure. A client that cannot start, or any transfer that fails, throws SendError; a
 * transfer failure is permanent only when the server's reply code was 5xx.
 */
#include "gateway/smtp_sender.h"

#include "gateway/request_mail.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>

namespace {

// The read position in the text; Text is a reference, so the string must outlive the transfer, as
// it does inside SendMailText.
struct Upload {
    const std::string& Text;
    std::size_t Sent = 0;
};

// libcurl's read callback copies as much of the rest as fits in size * count bytes; returning 0
// once everything has been sent ends the upload.
size_t Supply(char* buffer, size_t size, size_t count, void* user)
{
    auto& u = *static_cast<Upload*>(user);
    const size_t n = std::min(size * count, u.Text.size() - u.Sent);
    std::memcpy(buffer, u.Text.data() + u.Sent, n);
    u.Sent += n;
    return n;
}

}  // namespace

void SendMailText(const SmtpSettings& server, const std::string& from, const std::string& to,
                  const std::string& text)
{
    // An address goes into the SMTP dialogue as it is: one with a line break
    // would add commands of its own.
    if (!IsUsableAddress(from) || !IsUsableAddress(to)) throw SendError("unusable address", true);
    // Both handles are freed by their deleters on every path, the throws below included.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw SendError("cannot start the SMTP client", false);
    CURL* h = curl.get();
    const std::string url = "smtp://" + server.Host + ":" + std::to_string(server.Port);
    const std::string mailFrom = "<" + from + ">";
    const std::string rcpt = "<" + to + ">";
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> recipients(curl_slist_append(nullptr, rcpt.c_str()),
                                                                          curl_slist_free_all);
    Upload upload{text};
    char detail[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Restricts the transfer to SMTP whatever the URL says.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp");
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, mailFrom.c_str());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, Supply);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    // The declared size matches the text exactly, so the upload ends where Supply runs out.
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT, server.TimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // An empty proxy turns off any proxy taken from the environment.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OK) return;
    long answer = 0;
    // With no reply the code stays 0, so connection failures count as temporary.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer);
    throw SendError(std::string("SMTP: ") + (*detail ? detail : curl_easy_strerror(code)), answer >= 500 && answer < 600);
}
