// quillo-gateway: answers the requests that Quillo mails to a gateway.
//
//   quillo-gateway [--config FILE] [--state DIR] [--sender ADDR] [--log WHERE]   one mail on standard input
//   quillo-gateway [--config FILE] [--state DIR] [--log WHERE] --maildir DIR     every mail in DIR/new
//   quillo-gateway [--config FILE] --check-config                                the settings it would use
//
// Exit status: 0 when every mail was done with (answered, ignored, or its
// reply refused for good by the relay); 75 (try again later) when a reply
// was refused for now; 64 for a wrong command line; 78 for a bad
// configuration (a missing or unreadable file, an unknown name, a bad
// value), a log file that cannot be opened or a state folder that cannot
// be made, except for a mail on standard input: a mail server bounces a
// mail whose pipe exits 78 (Postfix: "local configuration error"), so
// there the gateway exits 75 and the mail waits in the server's queue
// until the set-up is mended. Nothing is written to standard output but
// --check-config's settings.
#include "gateway/gateway.h"
#include "gateway/gateway_log.h"
#include "gateway/maildir.h"

#include <chrono>
#include <iostream>
#include <optional>
#include <string>

namespace {

constexpr int kExitUsage = 64, kExitTempFail = 75, kExitConfig = 78;

int Usage()
{
    std::cerr << "usage: quillo-gateway [--config FILE] [--state DIR] [--log FILE|-] [--sender ADDR | --maildir DIR]\n"
                 "       quillo-gateway [--config FILE] --check-config\n";
    return kExitUsage;
}

struct Options {
    std::optional<std::string> ConfigFile;
    std::string Maildir, StateFolder, Log = GatewayLog::kSyslog;
    std::optional<std::string> Sender;
    bool CheckConfig = false;
};

std::optional<Options> ReadOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--check-config") {
            o.CheckConfig = true;
            continue;
        }
        if (i + 1 >= argc) return std::nullopt;
        if (arg == "--config") o.ConfigFile = argv[++i];
        else if (arg == "--maildir") o.Maildir = argv[++i];
        else if (arg == "--state") o.StateFolder = argv[++i];
        else if (arg == "--sender") o.Sender = argv[++i];
        else if (arg == "--log") o.Log = argv[++i];
        else return std::nullopt;
    }
    if (o.ConfigFile && o.ConfigFile->empty()) return std::nullopt;
    return o;
}

GatewayConfig LoadConfig(const Options& options)
{
    return options.ConfigFile ? LoadGatewayConfig(*options.ConfigFile) : GatewayConfig{};
}

// The settings the gateway would run with, on standard output, or what is wrong.
int CheckConfig(const Options& options)
{
    try {
        const GatewayConfig config = LoadConfig(options);
        std::cout << "; the settings of quillo-gateway" << (options.ConfigFile ? " from " + *options.ConfigFile : "")
                  << "\n"
                  << FormatGatewayConfig(config);
        return 0;
    } catch (const ConfigError& e) {
        std::cerr << "quillo-gateway: " << e.what() << "\n";
        return kExitConfig;
    }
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

int RunMaildir(const std::string& maildir, RequestHandler& handler, GatewayLog& log)
{
    try {
        const MaildirReport report = ProcessMaildir(maildir, handler, [&log](const std::string& line) { log.Info(line); });
        log.Info(std::to_string(report.Answered) + " answered, " + std::to_string(report.Ignored) + " ignored, " +
                 (report.Refused > 0 ? std::to_string(report.Refused) + " refused by the relay, " : "") +
                 std::to_string(report.Failed) + " kept for later");
        return report.Failed > 0 ? kExitTempFail : 0;
    } catch (const std::exception& e) {
        log.Error(e.what());
        return kExitTempFail;
    }
}

int RunPipe(RequestHandler& handler, const std::optional<std::string>& sender, GatewayLog& log)
{
    const auto start = std::chrono::steady_clock::now();
    const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    try {
        const HandledMail handled = handler.Handle(ReadInput(handler.Config().Limits.MaxRequestBytes), sender);
        log.Info(MailLogLine({{}, OutcomeWord(handled.Outcome), handled, seconds()}));
        return 0;
    } catch (const TryLater& later) {
        log.Info(MailLogLine({{}, "deferred", later.Mail, seconds()}));
        return kExitTempFail;
    } catch (const std::exception& e) {
        log.Error(e.what());
        return kExitTempFail;
    }
}

// The state folder the options and the configuration name, made ready; an
// empty pointer when there is none.
std::shared_ptr<StateStore> OpenStateStore(const Options& options, const GatewayConfig& config)
{
    std::string folder = !options.StateFolder.empty() ? options.StateFolder : config.State.Folder;
    if (folder.empty() && !options.Maildir.empty()) folder = DefaultStateFolder(options.Maildir);
    if (folder.empty()) return nullptr;
    auto store = std::make_shared<StateStore>(folder);
    // Old enough to have been given up, and yesterday's counts.
    store->RemoveOlderThan(2 * std::max<long long>(config.State.GiveUpSeconds, 24 * 3600));
    return store;
}

// The status of a set-up that fails (the configuration, the log, the state
// folder): the operator's to mend, while a mail handed over a pipe waits.
int SetupFailure(const Options& options) { return options.Maildir.empty() ? kExitTempFail : kExitConfig; }

int Run(const Options& options, GatewayLog& log)
{
    GatewayConfig config;
    try {
        config = LoadConfig(options);
    } catch (const ConfigError& e) {
        log.Error(e.what());
        return SetupFailure(options);
    }
    InitNetwork();
    RequestHandler handler = NetworkRequestHandler(config);
    try {
        if (auto store = OpenStateStore(options, config)) handler.UseStateStore(std::move(store));
        else log.Info("no state folder (--state or [State] Folder): replies may repeat after a refusal, and no limits hold");
    } catch (const std::exception& e) {
        log.Error(e.what());
        return SetupFailure(options);
    }
    return options.Maildir.empty() ? RunPipe(handler, options.Sender, log) : RunMaildir(options.Maildir, handler, log);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::optional<Options> options = ReadOptions(argc, argv);
    if (!options || (options->CheckConfig && (!options->Maildir.empty() || options->Sender))) return Usage();
    if (options->CheckConfig) return CheckConfig(*options);
    try {
        GatewayLog log(options->Log);
        return Run(*options, log);
    } catch (const ConfigError& e) {
        std::cerr << "quillo-gateway: " << e.what() << "\n";
        return SetupFailure(*options);
    }
}
