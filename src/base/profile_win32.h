// INI files through the Windows private-profile functions: every call opens
// the file afresh, nothing is cached.
#pragma once

#include "base/settings.h"

class PrivateProfile : public ProfileFile {
public:
    explicit PrivateProfile(std::string fileName) : fileName_(std::move(fileName)) {}
    std::string FileName() const override { return fileName_; }
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def) const override;
    void WriteString(const std::string& section, const std::string& key,
                     const std::string& value) override;

private:
    std::string fileName_;
};
