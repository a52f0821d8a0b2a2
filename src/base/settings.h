// Settings files of the INI kind: the value rules on top of a plain store of
// texts. The shell reads and writes through the Windows profile functions;
// tests use a map.
#pragma once

#include <string>

class ProfileFile {
public:
    virtual ~ProfileFile() = default;
    virtual std::string FileName() const = 0;
    // The value, or `def` when the file, section or key is missing; at most
    // 1023 characters.
    virtual std::string ReadString(const std::string& section, const std::string& key,
                                   const std::string& def) const = 0;
    // Raises "Unable to write to " + FileName() when the write is refused.
    virtual void WriteString(const std::string& section, const std::string& key,
                             const std::string& value) = 0;
};

// Settings integers: an optional sign, then decimal, "$" hexadecimal, or
// "0x"/"0X" hexadecimal when the text is longer than two characters.
bool ParseSettingInteger(const std::string& text, int& value);

// Server-file integers: "0x"/"0X" hexadecimal when longer than two
// characters, otherwise decimal.
bool ParseServerInteger(const std::string& text, int& value);

int ReadInteger(const ProfileFile& file, const std::string& section, const std::string& key, int def);
// Any integer other than 0 is true; anything else gives the default.
bool ReadBool(const ProfileFile& file, const std::string& section, const std::string& key, bool def);
void WriteInteger(ProfileFile& file, const std::string& section, const std::string& key, int value);
void WriteBool(ProfileFile& file, const std::string& section, const std::string& key, bool value);

// The settings file, found by its bare name in the Windows folder.
inline constexpr const char* kSettingsFileName = "QUILLO.INI";
