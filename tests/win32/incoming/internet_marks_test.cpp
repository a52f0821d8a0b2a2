// The mark of files from the Internet on the system's own file streams: a
// file system that keeps streams gets the mark beside the file's data; one
// that keeps none (Wine's folders on Linux) gets nothing, and above all no
// file of a strange name beside the download.
#include "base/platform.h"
#include "incoming/internet_files.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

TEST(InternetMarks, AStreamBesideTheDataOrNothingAtAll)
{
    testutil::TempDir dir;
    const std::string path = dir.File("setup.exe");
    testutil::WriteBytes(path, "MZ");
    const std::string mark = ZoneIdentifierText("http://x.example/setup.exe");
    const bool kept = platform::WriteFileStream(path, "Zone.Identifier", mark);
    EXPECT_EQ(testutil::ReadBytes(path), "MZ");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"setup.exe"});
    if (kept) EXPECT_EQ(testutil::ReadBytes(path + ":Zone.Identifier"), mark);
    EXPECT_FALSE(platform::WriteFileStream(dir.File("missing.exe"), "Zone.Identifier", mark));
    std::printf("named streams %s here\n", kept ? "are kept" : "are not kept");
}
