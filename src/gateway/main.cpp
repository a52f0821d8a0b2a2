// quillo-gateway: answers the requests that Quillo mails to a gateway.
//
//   quillo-gateway [--config FILE] [--state DIR] [--sender ADDR]   one mail on standard input
//   quillo-gateway [--config FILE] [--state DIR] --maildir DIR     every mail in DIR/new
//
// Exit status: 0 when every mail was done with (answered, ignored, or its
// reply refused for good by the relay); 75 (try again later) when a reply
// was refused for now; 64 for a wrong command line; 78 for a bad
// configuration or a state folder that cannot be made.
#include "gateway/gateway.h"
#include "gateway/maildir.h"
#include "gateway/request_mail.h"

#include <iostream>
#include <iterator>
#include <optional>
#include <string>

namespace {

constexpr int kExitUsage = 64, kExitTempFail = 75, kExitConfig = 78;

void Log(const std::string& line) { std::cerr << "quillo-gateway: " << line << "\n"; }

int Usage()
{
    std::cerr << "usage: quillo-gateway [--config FILE] [--state DIR] [--sender ADDR] [--maildir DIR]\n";
    return kExitUsage;
}

struct Options {
    std::string ConfigFile, Maildir, StateFolder;
    std::optional<std::string> Sender;
};

std::optional<Options> ReadOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        if (arg == "--config") o.ConfigFile = argv[++i];
        else if (arg == "--maildir") o.Maildir = argv[++i];
        else if (arg == "--state") o.StateFolder = argv[++i];
        else if (arg == "--sender") o.Sender = argv[++i];
        else return std::nullopt;
    }
    return o;
}

// At most `limit` bytes and one more, enough to see that a mail is longer.
// The rest is read and dropped: a mail server that delivers through a pipe
// takes a pipe closed early for a failed delivery.
std::string ReadInput(std::size_t limit)
{
    std::string text;
    char buffer[65536];
    while (std::cin.read(buffer, sizeof buffer).gcount() > 0)
        if (text.size() <= limit) text.append(buffer, static_cast<std::size_t>(std::cin.gcount()));
    return text;
}

int RunMaildir(const std::string& maildir, RequestHandler& handler)
{
    try {
        const MaildirReport report = ProcessMaildir(maildir, handler, Log);
        Log(std::to_string(report.Answered) + " answered, " + std::to_string(report.Ignored) + " ignored, " +
            (report.Refused > 0 ? std::to_string(report.Refused) + " refused by the relay, " : "") +
            std::to_string(report.Failed) + " kept for later");
        return report.Failed > 0 ? kExitTempFail : 0;
    } catch (const std::exception& e) {
        Log(e.what());
        return kExitTempFail;
    }
}

int RunPipe(RequestHandler& handler, const std::optional<std::string>& sender)
{
    try {
        const HandledMail handled = handler.Handle(ReadInput(handler.Config().Limits.MaxRequestBytes), sender);
        const char* how = handled.Outcome == MailOutcome::Answered  ? "answered "
                          : handled.Outcome == MailOutcome::Refused ? "refused by the relay: "
                                                                    : "ignored ";
        Log(how + handled.Note);
        return 0;
    } catch (const std::exception& e) {
        Log(e.what());
        return kExitTempFail;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const std::optional<Options> options = ReadOptions(argc, argv);
    if (!options) return Usage();
    GatewayConfig config;
    try {
        if (!options->ConfigFile.empty()) config = LoadGatewayConfig(options->ConfigFile);
    } catch (const std::exception& e) {
        Log(e.what());
        return kExitConfig;
    }
    if (!IsUsableAddress(config.Address)) {
        Log("the gateway's address \"" + config.Address + "\" is not usable");
        return kExitConfig;
    }
    std::string stateFolder = !options->StateFolder.empty() ? options->StateFolder : config.State.Folder;
    if (stateFolder.empty() && !options->Maildir.empty()) stateFolder = DefaultStateFolder(options->Maildir);
    InitNetwork();
    RequestHandler handler = NetworkRequestHandler(config);
    if (!stateFolder.empty()) {
        try {
            auto store = std::make_shared<StateStore>(stateFolder);
            // Old enough to have been given up, and yesterday's counts.
            store->RemoveOlderThan(2 * std::max<long long>(config.State.GiveUpSeconds, 24 * 3600));
            handler.UseStateStore(std::move(store));
        } catch (const std::exception& e) {
            Log(e.what());
            return kExitConfig;
        }
    } else {
        Log("no state folder (--state or [State] Folder): replies may repeat after a refusal, and no limits hold");
    }
    return options->Maildir.empty() ? RunPipe(handler, options->Sender) : RunMaildir(options->Maildir, handler);
}
