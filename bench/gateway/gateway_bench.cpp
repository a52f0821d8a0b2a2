// Answers binary requests through the gateway's request handler, as
// quillo-gateway does for each mail, minus the network on both sides:
//   quillo_gateway_bench FILE FOLDER REQUESTS
// Each request is the mail the program composes for the gateway's section
// ("FILE url", UUENCODE, SPLIT 60). Its fetch reads FILE afresh, as
// uuencode reads its input; each reply mail is written to a new file FOLDER/reply.NNNNN,
// as split writes its pieces. run.sh times the whole program against GNU
// uuencode and split doing the same work. Prints one line:
//   <requests> <mails> <reply bytes>
#include "gateway/gateway.h"
#include "unit/gateway/gateway_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FILE FOLDER REQUESTS\n", argv[0]);
        return 2;
    }
    const std::string file = argv[1], folder = argv[2];
    const int requests = std::atoi(argv[3]);
    const std::string mail =
        gatewaytest::ComposedMail("http://files.example.org/data.bin", gatewaytest::SampleSettings(0, true, 60));
    if (mail.empty()) {
        std::fprintf(stderr, "the program composed no request\n");
        return 1;
    }

    std::size_t mails = 0, bytes = 0;
    const auto fetch = [&](const std::string& url, std::size_t) {
        FetchResult result;
        result.Ok = true;
        result.Document = {url, "application/octet-stream", ReadExistingFile(file)};
        return result;
    };
    const auto send = [&](const std::string&, const std::string&, const std::string& text) {
        char name[32];
        std::snprintf(name, sizeof name, "/reply.%05zu", mails++);
        std::ofstream(folder + name, std::ios::binary) << text;
        bytes += text.size();
    };
    RequestHandler handler(GatewayConfig{}, fetch, send);
    for (int i = 0; i < requests; ++i)
        if (handler.Handle(mail).Outcome != MailOutcome::Answered) {
            std::fprintf(stderr, "request %d was not answered\n", i);
            return 1;
        }
    std::printf("%d %zu %zu\n", requests, mails, bytes);
    return 0;
}
