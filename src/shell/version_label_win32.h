// A label that shows one value of the running program's version information.
#pragma once

#include "forms/form_win32.h"

#include <string>

enum TVersionResource {
    vrCompanyName, vrFileDescription, vrFileVersion, vrInternalName, vrLegalCopyright,
    vrOriginalFilename, vrProductName, vrProductVersion, vrComments
};

// The value `key` of the version block `langCharset` of the file, or the
// fixed text that says why there is none.
std::string GetInfoGeneral(const std::string& fileName, const std::string& langCharset,
                           const std::string& key);

class TVersionLabel : public Label {
public:
    const char* ClassName() const override { return "TVersionLabel"; }
    void SetVersionResource(TVersionResource resource);
    TVersionResource VersionResource = vrFileVersion;
    std::string VersionResourceKey = "FileVersion";
    std::string InfoPrefix = "File Version:";
    bool ShowInfoPrefix = true;
    std::string LangCharset = "080904E4";

    // The label's text for the running executable.
    std::string GetInfo() const;
    // Shows GetInfo.
    void Refresh() { SetText(GetInfo()); }
};
