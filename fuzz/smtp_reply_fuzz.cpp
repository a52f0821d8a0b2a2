// Server replies of any shape for the extended dialogue (EHLO, STARTTLS,
// AUTH): the dialogue must end in a login or an error, and a secret may
// only ever go out after TLS has started.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "mail/smtp_dialogue.h"

namespace {

class FuzzChannel : public LineChannel {
public:
    explicit FuzzChannel(std::vector<std::string> lines) : lines_(std::move(lines)) {}
    SmtpDialog* dialog = nullptr;
    void SendLine(const std::string&) override {}
    void SendSecretLine(const std::string&, const std::string&) override
    {
        if (!secure_) std::abort();  // a secret in clear
    }
    std::string ReadLine() override
    {
        if (next_ >= lines_.size()) throw ESocketError("[10054] Connection reset by peer");
        const std::string line = lines_[next_++];
        dialog->CheckReply(line);
        return line;
    }
    void SendStream(std::istream&, const std::vector<std::string>&) override {}
    bool PeerClosed() const override { return false; }
    bool Connected() const override { return true; }
    std::string LocalHostName() const override { return "fuzz.example"; }
    void StartTls(const std::string&) override { secure_ = true; }
    bool Secure() const override { return secure_; }

private:
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
    bool secure_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    // The first byte picks the security; the rest are the server's lines.
    const auto security = static_cast<SmtpSecurity>(data[0] % 3);
    std::vector<std::string> lines;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    for (std::string line; std::getline(in, line) && lines.size() < 2000;) lines.push_back(line);
    ParseEhloReply(lines);
    FuzzChannel channel(lines);
    SmtpDialog dialog(channel);
    channel.dialog = &dialog;
    dialog.Options = {security, "user", "secret"};
    dialog.Host = "mail.example";
    try {
        dialog.Login();
    } catch (const std::runtime_error&) {
        // an error the dialogue reports
    }
    return 0;
}
