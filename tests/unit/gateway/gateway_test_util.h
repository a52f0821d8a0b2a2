// Helpers of the gateway's tests: requests made by the program's own
// composer for the gateway's section of the sample directory, and replies
// read back with the program's own decoder.
#pragma once

#include "base/file_util.h"
#include "base/string_list.h"
#include "gateway/ini_text.h"
#include "gateway/reply_builder.h"
#include "incoming/decoder.h"
#include "requests/compose.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace gatewaytest {

inline const std::string kGateway = "gateway@quillo.example";
inline const std::string kUser = "user@example.org";
inline const std::string kDataDir = QUILLO_SOURCE_DIR "/data/";

inline const IniText& SampleDirectory()
{
    static const IniText ini(ReadExistingFile(kDataDir + "uservers.da3"));
    return ini;
}

// What the program composes with the gateway chosen for all three roles.
inline RequestSettings SampleSettings(int format, bool chunks, int chunkSize)
{
    RequestSettings s;
    s.PagesGateway = s.BinaryGateway = s.FtpGateway = kGateway;
    s.prefBinaryFormat = format;
    s.Chunks = chunks;
    s.ChunkSize = chunkSize;
    s.ProgramDir = kDataDir;
    s.ReadKey = [](const std::string& server, const std::string& key) {
        return SampleDirectory().Read(server, key);
    };
    s.ReadFile = [](const std::string& name) { return ReadWholeFile(name); };
    s.Log = [](const std::string&) {};
    DeriveRequestSettings(s.ReadKey, kGateway, kGateway, format, s.Derived);
    return s;
}

// The request mail as the program sends it, from `from`.
inline std::string ComposedMail(const std::string& url, const RequestSettings& settings,
                                const std::string& from = kUser)
{
    TmsMessage mail;
    if (!ComposeRequest(url, settings, mail)) return {};
    mail.Sender().SetAddress(from);
    return mail.EncodeToString();
}

// The body lines of the composed request, as a received mail holds them.
inline std::vector<std::string> ComposedBody(const std::string& url, const RequestSettings& settings)
{
    TmsMessage mail;
    ComposeRequest(url, settings, mail);
    return SplitLines(mail.Body().Text());
}

// A mail text read back with the program's decoder.
inline std::unique_ptr<TmsMessage> Decoded(const std::string& text)
{
    InstallMessageDecoder();
    auto mail = std::make_unique<TmsMessage>();
    std::istringstream in(text);
    mail->DecodeFromStream(in);
    return mail;
}

// Some bytes of every value, `size` long.
inline std::string SampleBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint32_t x = 12345;
    for (char& c : bytes) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 23);
    }
    return bytes;
}

// Lines of words, `size` bytes long.
inline std::string SampleText(std::size_t size)
{
    std::string text;
    text.reserve(size + 5);
    for (std::size_t i = 0; text.size() < size; ++i) text += i % 12 == 11 ? "line\n" : "word ";
    text.resize(size);
    return text;
}

}  // namespace gatewaytest
