/*
 * Whole-file helpers built on platform's shared read and replacing write; the write and the
 * cosmetic trim report failures through ReportFailure instead of raising.
 */
#include "base/file_util.h"

#include "base/platform.h"
#include "base/failure_report.h"

#include <exception>
#include <stdexcept>

std::string ReadWholeFile(const std::string& name)
{
    std::string content;
    // A missing file leaves content empty, since the false return is not checked.
    platform::ReadFileShared(name, content);
    return content;
}

std::string ReadExistingFile(const std::string& name)
{
    std::string content;
    if (!platform::ReadFileShared(name, content))
        throw std::runtime_error("Cannot open file \"" + name + "\". The system cannot find the file specified");
    return content;
}

bool WriteFileString(const std::string& name, const std::string& text)
{
    try {
        platform::ReplaceFileContent(name, text);
        return true;
    } catch (const std::exception& e) {
        ReportFailure("WriteFileString:" + name, e.what());
        return false;
    }
}

bool TrimFileToSize(const std::string& name, std::size_t n)
{
    std::string content;
    if (!platform::ReadFileShared(name, content) || content.size() <= n) return false;
    // For a 100-byte file and n = 10 the cut starts at 89, keeping the last 11 bytes.
    WriteFileString(name, content.substr(content.size() - n - 1));
    return true;
}

void TrimFileToSizeCosmetic(const std::string& name, std::size_t n)
{
    try {
        // Only a cut leaves a partial first line; an uncut file keeps its
        // first line.
        if (!TrimFileToSize(name, n)) return;
        std::string content = ReadWholeFile(name);
        const auto lf = content.find('\n');
        // Without an LF, or with the LF as the last byte, dropping the first line would empty the
        // file, so it stays as cut.
        if (lf == std::string::npos || lf + 1 == content.size()) return;
        WriteFileString(name, content.substr(lf + 1));
    } catch (const std::exception& e) {
        ReportFailure("TrimFileToSizeCosmetic: " + name, e.what());
    }
}

bool FileExists(const std::string& name)
{
    return platform::FileExists(name);
}
