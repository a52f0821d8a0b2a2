// quillo-gateway: answers the requests that Quillo mails to a gateway.
//
//   quillo-gateway [--config FILE] [--state DIR] [--sender ADDR] [--log WHERE]   one mail on standard input
//   quillo-gateway [--config FILE] [--state DIR] [--log WHERE] --maildir DIR     every mail in DIR/new
//   quillo-gateway [--config FILE] --check-config                                the settings it would use
//                                                                                (warnings on standard error)
//   quillo-gateway [--config FILE] --postfix-lines                               Postfix's lines for its pipe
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
// --check-config's settings and --postfix-lines' lines.
#include "gateway/gateway.h"
#include "gateway/gateway_log.h"
#include "gateway/maildir.h"
#include "gateway/redis_state.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

namespace {

constexpr int kExitUsage = 64, kExitTempFail = 75, kExitConfig = 78;

int Usage()
{
    std::cerr << "usage: quillo-gateway [--config FILE] [--state DIR] [--log FILE|-] [--sender ADDR | --maildir DIR]\n"
                 "       quillo-gateway [--config FILE] --check-config\n"
                 "       quillo-gateway [--config FILE] --postfix-lines\n";
    return kExitUsage;
}

struct Options {
    std::optional<std::string> ConfigFile;
    std::string Maildir, StateFolder, Log = GatewayLog::kSyslog;
    std::optional<std::string> Sender;
    bool CheckConfig = false;
    bool PostfixLines = false;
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
        if (arg == "--postfix-lines") {
            o.PostfixLines = true;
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

// The state folder of a mail on standard input when neither the options
// nor the configuration name one: the limits hold in every set-up.
constexpr const char* kBuiltInStateFolder = "/var/lib/quillo-gateway/state";
// A pass over the state folder for old files at most this often.
constexpr std::time_t kPruneInterval = 5 * 60;

struct StateFolder {
    std::string Path;
    const char* Source;  // where the path comes from, for --check-config
};

// --state, else [State] Folder, else beside the Maildir; for a mail on
// standard input the folder systemd gives a service (StateDirectory=), else
// the built-in one.
StateFolder StateFolderOf(const Options& options, const GatewayConfig& config)
{
    if (!options.StateFolder.empty()) return {options.StateFolder, "--state"};
    if (!config.State.Folder.empty()) return {config.State.Folder, "[State] Folder"};
    if (!options.Maildir.empty()) return {DefaultStateFolder(options.Maildir), "beside the Maildir"};
    const char* systemd = std::getenv("STATE_DIRECTORY");
    if (systemd && *systemd) return {std::string(systemd).substr(0, std::string(systemd).find(':')), "STATE_DIRECTORY"};
    return {kBuiltInStateFolder, "built in"};
}

// The settings the gateway would run with, on standard output, or what is wrong.
int CheckConfig(const Options& options)
{
    try {
        const GatewayConfig config = LoadConfig(options);
        const std::string text = options.ConfigFile ? ReadGatewayConfigFile(*options.ConfigFile) : std::string();
        for (const std::string& warning : GatewayConfigWarnings(text))
            std::cerr << "quillo-gateway: warning: " << warning << "\n";
        const StateFolder state = StateFolderOf(options, config);
        std::cout << "; the settings of quillo-gateway" << (options.ConfigFile ? " from " + *options.ConfigFile : "")
                  << "\n; a mail on standard input keeps its state in " << state.Path << " (" << state.Source
                  << "); a Maildir run, unless --state or [State] Folder names one, beside the Maildir\n"
                  << FormatGatewayConfig(config);
        return 0;
    } catch (const ConfigError& e) {
        std::cerr << "quillo-gateway: " << e.what() << "\n";
        return kExitConfig;
    }
}

// The user the packaged gateway runs as (made when the package is installed).
constexpr const char* kServiceUser = "quillo-gateway";

// The lines that hand the gateway's mail to it through a pipe service of
// Postfix's, for this program and configuration: the service in master.cf,
// its concurrency limit in main.cf and the transport map's line for the
// gateway's address. As many gateways run at once as a Maildir run works
// on mails ([Gateway] Workers).
int PostfixLines(const Options& options)
{
    try {
        const GatewayConfig config = LoadConfig(options);
        std::error_code error;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        const std::string program = error ? "/usr/bin/quillo-gateway" : self.string();
        const std::string configFile =
            options.ConfigFile ? " --config " + std::filesystem::absolute(*options.ConfigFile).string() : "";
        const std::string workers = std::to_string(config.Workers);
        std::cout << "# /etc/postfix/master.cf\n"
                  << kServiceUser << "  unix  -  n  n  -  " << workers << "  pipe\n"
                  << "  user=" << kServiceUser << " null_sender= argv=" << program << configFile
                  << " --sender ${sender}\n"
                  << "# /etc/postfix/main.cf\n"
                  << kServiceUser << "_destination_concurrency_limit = " << workers << "\n"
                  << "transport_maps = hash:/etc/postfix/transport\n"
                  << "# /etc/postfix/transport (then: postmap /etc/postfix/transport)\n"
                  << config.Address << "  " << kServiceUser << ":\n";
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

// The shared state when it is not the folder: the Redis server, reached
// at the first mail (one it cannot reach waits for a later run).
std::shared_ptr<const SharedState> OpenSharedState(const GatewayConfig& config)
{
    if (config.State.Backend != StateBackend::Redis) return nullptr;
    return std::make_shared<RedisState>(config.State);
}

// The state folder, made ready; throws when it cannot be made.
std::shared_ptr<StateStore> OpenStateStore(const Options& options, const GatewayConfig& config)
{
    auto store = std::make_shared<StateStore>(StateFolderOf(options, config).Path);
    // Old enough to have been given up, and yesterday's counts.
    store->PruneIfDue(2 * std::max<long long>(config.State.GiveUpSeconds, 24 * 3600),
                      static_cast<std::size_t>(config.State.MaxFiles), kPruneInterval);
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
        handler.UseStateStore(OpenStateStore(options, config), OpenSharedState(config));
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
    const bool report = options && (options->CheckConfig || options->PostfixLines);
    if (!options || (options->CheckConfig && options->PostfixLines) ||
        (report && (!options->Maildir.empty() || options->Sender)))
        return Usage();
    if (options->CheckConfig) return CheckConfig(*options);
    if (options->PostfixLines) return PostfixLines(*options);
    try {
        GatewayLog log(options->Log);
        return Run(*options, log);
    } catch (const ConfigError& e) {
        std::cerr << "quillo-gateway: " << e.what() << "\n";
        return SetupFailure(*options);
    }
}
