// The SMTP component's client side of bench/smtp/run.sh, run under Wine.
//   quillo_smtp_bench wait SERVER SECONDS
//     waits on a server that never answers, TimeOut SECONDS; prints the
//     process's CPU time and the wall time of the wait.
//   quillo_smtp_bench send SERVER BODYFILE MESSAGEFILE
//     sends a request whose body is BODYFILE's lines, after writing the
//     encoded message to MESSAGEFILE (so another client can send the same
//     text); prints the wall time of SendMail.
//   quillo_smtp_bench protect PASSWORD
//     prints the password as the settings file stores it.
//   quillo_smtp_bench many SERVER COUNT [session]
//     sends COUNT one-line requests, a connection each (or all through one
//     session, as a queue flush sends them), as fast as the component goes
//     without a window around it; prints the wall time.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "forms/application_win32.h"
#include "mail/message.h"
#include "mail/smtp_client_win32.h"
#include "shell/smtp_settings_win32.h"

namespace {

double ProcessCpuSeconds()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME& t) {
        return ((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Compose(TmsMessage& m, const std::string& bodyFile)
{
    m.Clear();
    m.Sender().SetAddress("user@example.org");
    m.Recipients().Add("pages@gw.example.net", "");
    m.SetSubject("Benchmark");
    std::ifstream in(bodyFile, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        m.Body().Add(line);
    }
}

int Wait(const std::string& server, int seconds)
{
    TmsSMTP smtp;
    smtp.SetWinsockLoaded(true);
    smtp.Server = server;
    smtp.TimeOut = seconds;
    const double cpu0 = ProcessCpuSeconds();
    const double t0 = Now();
    std::string outcome = "no time-out";
    try {
        smtp.Connect();  // connects at once; the greeting never comes
    } catch (const std::exception& e) {
        outcome = e.what();
    }
    std::printf("wait_cpu_seconds=%.4f wait_wall_seconds=%.3f outcome=\"%s\"\n", ProcessCpuSeconds() - cpu0,
                Now() - t0, outcome.c_str());
    return 0;
}

int Send(const std::string& server, const std::string& bodyFile, const std::string& messageFile)
{
    TmsMessage copy;
    Compose(copy, bodyFile);
    std::ofstream(messageFile, std::ios::binary) << copy.EncodeToString();

    TmsMessage message;
    Compose(message, bodyFile);
    TmsSMTP smtp;
    smtp.SetWinsockLoaded(true);
    smtp.Server = server;
    smtp.TimeOut = 60;
    smtp.MailMessage = &message;
    // The phases: connect and greet, encode into the temporary file, the
    // envelope and the data, QUIT.
    double prepared = 0, sending = 0, sent = 0;
    smtp.OnPrepare = [&] { prepared = Now(); };
    smtp.OnSending = [&] { sending = Now(); };
    smtp.OnMailSent = [&] { sent = Now(); };
    const double cpu0 = ProcessCpuSeconds();
    const double t0 = Now();
    try {
        smtp.SendMail();
    } catch (const std::exception& e) {
        std::printf("error=%s\n", e.what());
        return 1;
    }
    const double t1 = Now();
    std::printf("send_cpu_seconds=%.3f ", ProcessCpuSeconds() - cpu0);
    std::printf("send_seconds=%.3f connect_seconds=%.3f encode_seconds=%.3f transfer_seconds=%.3f "
                "quit_seconds=%.3f\n",
                t1 - t0, prepared - t0, sending - prepared, sent - sending, t1 - sent);
    return 0;
}

void SetRequest(TmsMessage& message, int i)
{
    message.Clear();
    message.Sender().SetAddress("user@example.org");
    message.Recipients().Add("pages@gw.example.net", "");
    message.SetSubject("Benchmark");
    message.Body().Add("SEND http://www.example.org/page-" + std::to_string(i) + ".html");
}

int SendMany(const std::string& server, int count, bool session)
{
    TmsMessage message;
    TmsSMTP smtp;
    smtp.SetWinsockLoaded(true);
    smtp.Server = server;
    smtp.TimeOut = 60;
    smtp.MailMessage = &message;
    smtp.Options.ManyMails = session;
    const double t0 = Now();
    try {
        if (session) smtp.Connect();
        for (int i = 0; i < count; ++i) {
            SetRequest(message, i);
            if (session) smtp.TransmitMessage();
            else smtp.SendMail();
        }
        if (session) smtp.Disconnect();
    } catch (const std::exception& e) {
        std::printf("error=%s\n", e.what());
        return 1;
    }
    std::printf("many_seconds=%.3f\n", Now() - t0);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Application.Initialize(GetModuleHandleA(nullptr));
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "wait" && argc == 4) return Wait(argv[2], std::atoi(argv[3]));
    if (mode == "send" && argc == 5) return Send(argv[2], argv[3], argv[4]);
    if (mode == "protect" && argc == 3) {
        const auto stored = ProtectPassword(argv[2]);
        if (!stored) return 1;
        std::printf("%s\n", stored->c_str());
        return 0;
    }
    if (mode == "many" && (argc == 4 || argc == 5))
        return SendMany(argv[2], std::atoi(argv[3]), argc == 5 && std::string(argv[4]) == "session");
    std::fprintf(stderr, "usage: quillo_smtp_bench wait SERVER SECONDS | send SERVER BODYFILE MESSAGEFILE"
                         " | protect PASSWORD | many SERVER COUNT [session]\n");
    return 2;
}
