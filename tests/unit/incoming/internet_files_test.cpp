// The types that run when opened, and the mark of files from the Internet.
#include "incoming/internet_files.h"

#include <gtest/gtest.h>

TEST(InternetFiles, TypesThatRunOrLeadElsewhereWhenOpened)
{
    for (const char* name : {"a.exe", "A.EXE", "b.scr", "run.exe.", "run.exe  ", "c.js", "d.lnk", "e.url", "f.iso",
                             "g.html", "h.library-ms", "i.hta", "j.ps1", "k.msi"})
        EXPECT_TRUE(OpensAsProgram(name)) << name;
    for (const char* name : {"a.zip", "b.txt", "exe", "c.exe.txt", "d.pdf", ""}) EXPECT_FALSE(OpensAsProgram(name)) << name;
    EXPECT_EQ(ZoneIdentifierText(""), "[ZoneTransfer]\r\nZoneId=3\r\n");
    EXPECT_EQ(ZoneIdentifierText("http://x/\r\nZoneId=0"), "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=http://x/ ZoneId=0\r\n");
}
