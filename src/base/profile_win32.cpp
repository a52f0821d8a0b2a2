/*
 * Reads and writes one INI file by name through the Windows private-profile functions, holding
 * nothing but the name.
 */
#include "base/profile_win32.h"

#include <windows.h>

#include <stdexcept>

std::string PrivateProfile::ReadString(const std::string& section, const std::string& key,
                                       const std::string& def) const
{
    // The buffer caps a value at 1023 characters; n counts the characters copied, without the
    // null.
    char buffer[1024];
    const DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), def.c_str(), buffer,
                                             sizeof buffer, fileName_.c_str());
    return std::string(buffer, n);
}

void PrivateProfile::WriteString(const std::string& section, const std::string& key,
                                 const std::string& value)
{
    if (!WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), fileName_.c_str()))
        throw std::runtime_error("Unable to write to " + fileName_);
}
