// Helpers of the mail tests: temporary files, the receiving side of the
// mail transport, and running the oracle tools.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "mail/message.h"

namespace mailtest {

// Appends an attachment with these properties to the message.
inline TmsAttItem& Attach(TmsCustomMessage& message, const std::string& name,
                          const std::string& type = "application/octet-stream",
                          TAttEncoding encoding = TAttEncoding::Base64, const std::string& data = "")
{
    auto& item = message.Attachments().AddItem(std::make_unique<TmsAttItem>());
    item.SetFileName(name);
    item.SetContentType(type);
    item.SetEncoding(encoding);
    item.Data() = data;
    return item;
}

// A file path in the build tree that no other test uses.
inline std::string TempPath(const std::string& name)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto dir = std::filesystem::path(QUILLO_BINARY_DIR) / "mail-test-files" /
                     (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// What a mail server keeps of the transmitted text: the leading dot of
// every line that begins with one is removed.
inline std::string Received(const std::string& text)
{
    std::string out;
    bool lineStart = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(lineStart && text[i] == '.')) out += text[i];
        lineStart = text[i] == '\n';
    }
    return out;
}

inline std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Each boundary="dddddddd" named in the text, replaced everywhere by B1, B2, ...
inline std::string NameBoundaries(std::string text)
{
    static const std::regex boundary(R"(boundary="(\d{8})\")");
    int number = 0;
    for (std::smatch m; std::regex_search(text, m, boundary);) {
        const std::string digits = m[1];
        const std::string name = "B" + std::to_string(++number);
        for (auto at = text.find(digits); at != std::string::npos; at = text.find(digits, at))
            text.replace(at, digits.size(), name);
    }
    return text;
}

// Runs a shell command and collects its standard output; false when the
// command could not run or failed. The oracle tools exist only natively.
inline bool Run(const std::string& command, std::string& output)
{
#ifdef _WIN32
    (void)command;
    (void)output;
    return false;
#else
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    output.clear();
    char block[4096];
    for (std::size_t n; (n = fread(block, 1, sizeof block, pipe)) > 0;) output.append(block, n);
    return pclose(pipe) == 0;
#endif
}

// True when the tool can be run here (never under Windows).
inline bool HaveTool(const std::string& check)
{
    std::string ignored;
    return Run(check + " >/dev/null 2>&1", ignored);
}

}  // namespace mailtest
