// The registry's content types for attachments (Windows build only): pass
// RegistryContentType where a ContentTypeLookup is taken.
#pragma once

#include <string>

// The "Content Type" value of HKEY_CLASSES_ROOT\<extension>, or empty.
std::string RegistryContentType(const std::string& extension);
