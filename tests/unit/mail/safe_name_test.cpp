// Names from received mail made safe for saving.
#include "mail/safe_name.h"

#include <gtest/gtest.h>

TEST(SafeFileName, KeepsOnlyAPlainNameInsideTheFolder)
{
    // The cases show the rules: everything up to the last '/', '\' or ':' goes; control and
    // reserved characters become '_'; trailing dots and blanks go; a device name such as CON, NUL,
    // COM1 or LPT9, in any case and alone or before an extension, gets a leading '_', while
    // CONSOLE and COM10 do not; invisible format characters are removed.
    const struct { const char* name; const char* safe; } cases[] = {
        {"photo.jpg", "photo.jpg"},
        {"..\\..\\Windows\\evil.exe", "evil.exe"},
        {"../../etc/passwd", "passwd"},
        {"C:evil.exe", "evil.exe"},
        {"D:\\x\\y.txt", "y.txt"},
        {"file.txt:hidden", "hidden"},
        {"a\tb\x01" "c.txt", "a_b_c.txt"},
        {"what?<*>|\".txt", "what______.txt"},
        {"name. . .", "name"},
        {"name  ", "name"},
        {".hidden", ".hidden"},
        {"CON", "_CON"},
        {"con.txt", "_con.txt"},
        {"Nul .tar.gz", "_Nul .tar.gz"},
        {"COM1", "_COM1"},
        {"lpt9.doc", "_lpt9.doc"},
        {"COM\xB9", "_COM\xB9"},
        {"CONSOLE.txt", "CONSOLE.txt"},
        {"COM10", "COM10"},
        {"my file (1).zip", "my file (1).zip"},
        // Invisible characters go: "photo\u202Egpj.exe" reads "photoexe.jpg".
        {"photo\xE2\x80\xAEgpj.exe", "photogpj.exe"},
        {"\xEF\xBB\xBF" "a\xE2\x80\x8B" "b\xE2\x81\xA6.txt\xE2\x80\xA8", "ab.txt"},
        {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},            // UTF-8 letters stay
        {"se\xAD" "cret.exe", "secret.exe"},                    // the soft hyphen of code page 1252
        {"caf\xE9 \xE2\x80\xAE.txt", "caf\xE9 \xE2\x80\xAE.txt"},  // no UTF-8: code page 1252 letters
        {"t\xF3\xA0\x80\x81" "ag.exe", "tag.exe"},
        {"\xE2\x80\xAE", "attachment"},
    };
    // The one-argument form falls back to "attachment" when nothing is left, as the last case and
    // the next test show.
    for (const auto& c : cases) EXPECT_EQ(SafeFileName(c.name), c.safe) << c.name;
}

TEST(SafeFileName, GivesTheFallbackWhenNothingIsLeft)
{
    // Each name leaves nothing once path parts, dots and blanks are removed, so the second
    // argument is returned.
    for (const char* name : {"", ".", "..", "...", " ", "dir/", "dir\\..", "C:", "../..", ". ."})
        EXPECT_EQ(SafeFileName(name, "att.3"), "att.3") << name;
    EXPECT_EQ(SafeFileName(".."), "attachment");
}
