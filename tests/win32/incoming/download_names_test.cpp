// Names of downloads as the system compares them: letters of any script in
// any case, and the short 8.3 names of files already there, are the same
// file to Windows, so a new file is numbered instead of replacing one.
#include "incoming/decoder_wizard.h"
#include "mail/message_parts.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <vector>

TEST(DownloadNamesOnWindows, CaseOutsideAsciiAndShortNamesAreTheSameFile)
{
    testutil::TempDir dir;
    testutil::WriteBytes(dir.File("Report for the year.txt"), "old");
    TmsAttList items;
    for (const char* name : {"\xC9T\xC9.txt", "\xE9t\xE9.txt"}) items.AddItem(std::make_unique<TmsAttItem>()).SetFileName(name);
    EXPECT_EQ(DownloadNames(items), (std::vector<std::string>{"\xC9T\xC9.txt", "\xE9t\xE9 (2).txt"}));

    TmsAttList shortName;
    shortName.AddItem(std::make_unique<TmsAttItem>()).SetFileName("REPORT~1.TXT");
    const bool shortNamesSeen = GetFileAttributesA(dir.File("REPORT~1.TXT").c_str()) != INVALID_FILE_ATTRIBUTES;
    const auto names = DownloadNames(shortName, dir.Path(), TakenNames::Number);
    EXPECT_EQ(names.front(), shortNamesSeen ? "REPORT~1 (2).TXT" : "REPORT~1.TXT");
    SaveDownloads(shortName, dir.Path(), TakenNames::Number);
    EXPECT_EQ(testutil::ReadBytes(dir.File("Report for the year.txt")), "old");
}
