/*
 * Looks up an extension's MIME type in the Windows registry; an empty extension, a missing key, a
 * failed read or a value that is not a plain string all give an empty result.
 */
#include "mail/registry_content_type_win32.h"

#include <windows.h>

std::string RegistryContentType(const std::string& extension)
{
    if (extension.empty()) return {};
    HKEY key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, extension.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return {};
    // A stored value longer than this buffer makes the query fail, so such a type comes back
    // empty.
    char value[1024];
    DWORD size = sizeof(value);
    DWORD type = 0;
    const LONG result = RegQueryValueExA(key, "Content Type", nullptr, &type,
                                         reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ) return {};
    std::string text(value, size);
    return text.substr(0, text.find('\0'));  // the stored size counts the final NUL
}
