// The program carries its application manifest: today's controls, the
// systems it supports, DPI awareness, and no elevation request.
#include "testutil.h"
#include "win32/win32_test_util.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

std::string ManifestOf(const std::string& program)
{
    const HMODULE module = LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return {};
    std::string text;
    if (const HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24))) {
        const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
        text.assign(bytes, SizeofResource(module, found));
    }
    FreeLibrary(module);
    return text;
}

}  // namespace

TEST(Manifest, TheProgramAsksForTodaysControlsAndStaysUnelevated)
{
    const std::string manifest = ManifestOf(wintest::QuilloExe());
    ASSERT_FALSE(manifest.empty()) << "no manifest in " << wintest::QuilloExe();
    for (const char* part : {"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                             "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",   // Windows 7
                             "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",   // Windows 8
                             "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",   // Windows 8.1
                             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",   // Windows 10 and 11
                             ">true</dpiAware>"})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    // An execution level would end the redirection that keeps QUILLO.INI
    // in the Windows folder writable for a standard user.
    EXPECT_EQ(manifest.find("requestedExecutionLevel"), std::string::npos);
}
