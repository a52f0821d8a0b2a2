// The gateway's page-to-text conversion on a page in a file:
//   quillo_page_text_bench html|plain FILE [BASE-URL]
//       converts the page whole (no reply limit) and prints one line:
//       <processor seconds of the conversion> <lines> <bytes of text>
//   quillo_page_text_bench request FILE BASE-URL
//       answers one PAGE request for the page through the request handler,
//       as quillo-gateway does for a mail, the fetch reading FILE as
//       text/html from BASE-URL; prints <mails> <reply bytes>
// run-page-text.sh runs it against a reference converter on the same
// pages and measures the peak memory of the process.
#include "base/file_util.h"
#include "gateway/gateway.h"
#include "gateway/page_text.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace {

double ProcessSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int Convert(bool html, const std::string& page, const std::string& base)
{
    const double start = ProcessSeconds();
    const auto lines = html ? HtmlPageText(page, base) : PlainPageText(page);
    const double seconds = ProcessSeconds() - start;
    std::size_t bytes = 0;
    for (const auto& line : lines) bytes += line.size() + 1;
    std::printf("%.6f %zu %zu\n", seconds, lines.size(), bytes);
    return 0;
}

int Request(const std::string& file, const std::string& base)
{
    std::size_t mails = 0, bytes = 0;
    const auto fetch = [&](const std::string& url, std::size_t) {
        FetchResult result;
        result.Ok = true;
        result.Document = {url, "text/html", ReadExistingFile(file)};
        return result;
    };
    const auto send = [&](const std::string&, const std::string&, const std::string& text) {
        ++mails;
        bytes += text.size();
    };
    RequestHandler handler(GatewayConfig{}, fetch, send);
    const HandledMail handled = handler.Handle("From: user@example.org\r\nSubject: x\r\n\r\nPAGE " + base + "\r\n");
    if (handled.Outcome != MailOutcome::Answered) {
        std::fprintf(stderr, "the request was not answered: %s\n", handled.Note.c_str());
        return 1;
    }
    std::printf("%zu %zu\n", mails, bytes);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode != "html" && mode != "plain" && !(mode == "request" && argc > 3)) {
        std::fprintf(stderr, "usage: %s html|plain FILE [BASE-URL] | request FILE BASE-URL\n", argv[0]);
        return 2;
    }
    const std::string base = argc > 3 ? argv[3] : "http://www.example.org/";
    if (mode == "request") return Request(argv[2], base);
    return Convert(mode == "html", ReadExistingFile(argv[2]), base);
}
