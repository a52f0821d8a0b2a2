// quillo-gateway: answers the requests that Quillo mails to a gateway.
//
//   quillo-gateway [--config FILE]                 one mail on standard input
//   quillo-gateway [--config FILE] --maildir DIR   every mail in DIR/new
//
// Exit status: 0 when every mail was answered or ignored; 75 (try again
// later) when a reply was not accepted; 64 for a wrong command line; 78 for
// a bad configuration.
#include "gateway/gateway.h"
#include "gateway/maildir.h"
#include "gateway/request_mail.h"

#include <iostream>
#include <iterator>
#include <string>

namespace {

constexpr int kExitUsage = 64, kExitTempFail = 75, kExitConfig = 78;

void Log(const std::string& line) { std::cerr << "quillo-gateway: " << line << "\n"; }

int Usage()
{
    std::cerr << "usage: quillo-gateway [--config FILE] [--maildir DIR]\n";
    return kExitUsage;
}

// At most `limit` bytes and one more, enough to see that a mail is longer.
std::string ReadInput(std::size_t limit)
{
    std::string text;
    char buffer[65536];
    while (text.size() <= limit && std::cin.read(buffer, sizeof buffer).gcount() > 0)
        text.append(buffer, static_cast<std::size_t>(std::cin.gcount()));
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string configFile, maildir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--config" || arg == "--maildir") && i + 1 < argc) (arg == "--config" ? configFile : maildir) = argv[++i];
        else return Usage();
    }
    GatewayConfig config;
    try {
        if (!configFile.empty()) config = LoadGatewayConfig(configFile);
    } catch (const std::exception& e) {
        Log(e.what());
        return kExitConfig;
    }
    if (!IsUsableAddress(config.Address)) {
        Log("the gateway's address \"" + config.Address + "\" is not usable");
        return kExitConfig;
    }
    InitNetwork();
    RequestHandler handler = NetworkRequestHandler(config);
    if (!maildir.empty()) {
        try {
            const MaildirReport report = ProcessMaildir(maildir, handler, Log);
            Log(std::to_string(report.Answered) + " answered, " + std::to_string(report.Ignored) + " ignored, " +
                std::to_string(report.Failed) + " kept for later");
            return report.Failed > 0 ? kExitTempFail : 0;
        } catch (const std::exception& e) {
            Log(e.what());
            return kExitTempFail;
        }
    }
    try {
        const HandledMail handled = handler.Handle(ReadInput(config.Limits.MaxRequestBytes));
        Log((handled.Outcome == MailOutcome::Answered ? "answered " : "ignored ") + handled.Note);
        return 0;
    } catch (const std::exception& e) {
        Log(e.what());
        return kExitTempFail;
    }
}
