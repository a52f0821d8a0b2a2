// Helpers shared by the tests: a private temporary folder per test.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace testutil {

// A fresh folder that is removed with the object. Path() ends with the
// platform's folder separator, as ProgramDir does.
class TempDir {
public:
    TempDir()
    {
        std::random_device rd;
        const auto base = std::filesystem::temp_directory_path();
        for (;;) {
            dir_ = base / ("quillo-test-" + std::to_string(rd()));
            if (std::filesystem::create_directory(dir_)) break;
        }
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string Path() const
    {
        return dir_.string() + static_cast<char>(std::filesystem::path::preferred_separator);
    }
    std::string File(const std::string& name) const { return Path() + name; }

private:
    std::filesystem::path dir_;
};

inline void WriteBytes(const std::string& name, const std::string& bytes)
{
    std::ofstream(name, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace testutil
