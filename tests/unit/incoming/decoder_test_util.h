// Helpers of the decoder tests: the installed decoder, decoding a text, and
// the uuencoded form of some bytes.
#pragma once

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "incoming/decoder.h"
#include "mail/uucode.h"

namespace decodetest {

// Installs the decoder for one test and removes it afterwards, so that the
// message tests that expect no decoder still find none.
class DecoderTest : public ::testing::Test {
protected:
    void SetUp() override { InstallMessageDecoder(); }
    void TearDown() override { SetMessageDecoder({}); }
};

inline void Decode(TmsCustomMessage& message, const std::string& text)
{
    message.Clear();
    std::istringstream in(text);
    message.DecodeFromStream(in);
}

// The text the decoder wizard hands over: a pseudo header, an empty line
// and the uuencoded text.
inline std::string WizardText(const std::string& uuText) { return "PseudoHeader: x\r\n\r\n" + uuText; }

// The data lines of `bytes`, each followed by `eol`, then the zero-count
// line "`" (unless `zeroLine` is empty) and "end".
inline std::string UuBlock(const std::string& name, const std::string& bytes, const std::string& eol = "\r\n",
                           const std::string& zeroLine = "`")
{
    std::string text = "begin 600 " + name + eol;
    for (std::size_t at = 0; at < bytes.size(); at += kUULineBytes)
        text += UUEncodeLine(std::string_view(bytes).substr(at, kUULineBytes)) + eol;
    if (!zeroLine.empty()) text += zeroLine + eol;
    return text + "end" + eol;
}

// Name and bytes of every attachment, in order.
inline std::vector<std::pair<std::string, std::string>> Files(const TmsCustomMessage& message)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < message.Attachments().Count(); ++i)
        files.emplace_back(message.Attachments().Items(i).FileName(), message.Attachments().Items(i).Data());
    return files;
}

// Some bytes of every value, the same for the same seed.
inline std::string Binary(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245 + 12345;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

}  // namespace decodetest
