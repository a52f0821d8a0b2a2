/*
 * Checks setting values and server-directory helpers. It covers integer text in the forms the
 * settings file accepts, server integers that accept only 0x hex, and boolean and integer reads
 * and writes through a ProfileFile. It also covers the lists chosen by a server type, descriptions
 * split at a backtick, request settings derived from server keys, and the text of the suggestion
 * question. MapProfile keeps its values in a map keyed "section/key", so reads and writes can be
 * checked without a file.
 */
#include "servers/server_directory.h"
#include "base/settings.h"

#include <gtest/gtest.h>

#include <map>

TEST(SettingValues, IntegersFollowTheFileRules)
{
    struct Case { const char* text; bool ok; int value; };
    // Accepted: a decimal with a sign, hex as 0x, 0X or $, and a sign before 0x. A trailing space
    // is accepted, but a bad hex digit or an empty or bare "0x" is rejected. 0xFFFFFFFF is
    // accepted and wraps to -1, while 4294967296, one past it, is rejected.
    const Case cases[] = {
        {"60", true, 60}, {"0x3C", true, 60}, {"0X3c", true, 60}, {"$3C", true, 60},
        {"-5", true, -5}, {"+7", true, 7}, {"-0x10", true, -16}, {"abc", false, 0},
        {"", false, 0}, {"0x", false, 0}, {"12 ", true, 12}, {"0x1G", false, 0},
        {"0xFFFFFFFF", true, -1}, {"4294967296", false, 0},
    };
    for (const auto& c : cases) {
        int v = 0;
        EXPECT_EQ(ParseSettingInteger(c.text, v), c.ok) << c.text;
        // The value is checked only on success; on failure v is not examined.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(SettingValues, ServerIntegersKnowOnlyZeroXHex)
{
    int v = 0;
    // 0x140 is 1*256 + 4*16 = 320. The "$" hex form the settings file takes is rejected here.
    EXPECT_TRUE(ParseServerInteger("0x140", v));
    EXPECT_EQ(v, 320);
    EXPECT_TRUE(ParseServerInteger("320", v));
    EXPECT_FALSE(ParseServerInteger("$140", v));
    EXPECT_FALSE(ParseServerInteger("pages", v));
}

namespace {

// A ProfileFile backed by a map, so the test can seed values and inspect what was written.
class MapProfile : public ProfileFile {
public:
    std::string FileName() const override { return "TEST.INI"; }
    std::string ReadString(const std::string& s, const std::string& k, const std::string& d) const override
    {
        // Joins section and key with "/", and a missing key returns the caller's default d.
        const auto it = values.find(s + "/" + k);
        return it == values.end() ? d : it->second;
    }
    void WriteString(const std::string& s, const std::string& k, const std::string& v) override
    {
        values[s + "/" + k] = v;
    }
    std::map<std::string, std::string> values;
};

}  // namespace

TEST(SettingValues, BooleansAndDefaults)
{
    MapProfile file;
    // "5" is non-zero and reads true, and "0" reads false. "yes" is not a number, so the default
    // is returned.
    file.values = {{"General/A", "5"}, {"General/B", "0"}, {"General/C", "yes"}};
    EXPECT_TRUE(ReadBool(file, "General", "A", false));
    EXPECT_FALSE(ReadBool(file, "General", "B", true));
    EXPECT_TRUE(ReadBool(file, "General", "C", true)) << "not a number reads as the default";
    EXPECT_EQ(ReadInteger(file, "General", "Missing", 60), 60);
    WriteBool(file, "General", "D", true);
    WriteInteger(file, "General", "E", -3);
    // True is written as "1", and integers are written in signed decimal.
    EXPECT_EQ(file.values["General/D"], "1");
    EXPECT_EQ(file.values["General/E"], "-3");
}

TEST(ServerDirectory, SectionLinesAreTakenAsRead)
{
    struct Case { const char* line; bool names; const char* name; };
    // A line names a section only when it is exactly "[" name "]". Text before or after the
    // brackets, or a "]" inside the name, rejects the line. "[]" is accepted with an empty name.
    const Case cases[] = {
        {"[pages@gw.example.org]", true, "pages@gw.example.org"},
        {"[pages@gw.example.org] ", false, ""},
        {" [pages@gw.example.org]", false, ""},
        {"[a]b]", false, ""},
        {"[a] ; note", false, ""},
        {"[]", true, ""},
        {"[", false, ""},
        {"Type=0", false, ""},
    };
    for (const auto& c : cases) {
        std::string name;
        EXPECT_EQ(SectionLineName(c.line, name), c.names) << c.line;
        if (c.names) {
            EXPECT_EQ(name, c.name);
        }
    }
}

TEST(ServerDirectory, TypeDecidesTheLists)
{
    using K = ServerKind;
    // Types 0 to 4 each give one list. 320 gives all three, in the order Binary, Pages, Ftp. -1
    // and 5 give none.
    EXPECT_EQ(ListsForType(0), std::vector<K>{K::Pages});
    EXPECT_EQ(ListsForType(1), std::vector<K>{K::Binary});
    EXPECT_EQ(ListsForType(2), std::vector<K>{K::Ftp});
    EXPECT_EQ(ListsForType(3), std::vector<K>{K::Binary});
    EXPECT_EQ(ListsForType(4), std::vector<K>{K::Binary});
    EXPECT_EQ(ListsForType(320), (std::vector<K>{K::Binary, K::Pages, K::Ftp}));
    EXPECT_TRUE(ListsForType(-1).empty());
    EXPECT_TRUE(ListsForType(5).empty());
}

TEST(ServerDirectory, DescriptionsShortAndExpanded)
{
    // Text up to the backtick is kept and " <click for more info>" is appended. Text with no
    // backtick is returned unchanged.
    EXPECT_EQ(ShortServerInfo("Fast gateway`Runs daily"), "Fast gateway <click for more info>");
    EXPECT_EQ(ShortServerInfo("Plain text"), "Plain text");
    EXPECT_EQ(ShortServerInfo(""), "");
    // The server name is upper-cased in the heading, and the backtick becomes CRLF in the body.
    EXPECT_EQ(ExpandedServerInfo("Pages@Gw.example.org", "Fast gateway`Runs daily"),
              "Expanded information (if any) about PAGES@GW.EXAMPLE.ORG is shown below:\r\n\n"
              "Fast gateway\r\nRuns daily");
}

TEST(ServerDirectory, DerivedSettingsFollowTheFormat)
{
    // Each value becomes "server:key", so every expected string shows which server and which key
    // it was read from.
    const ServerKeyReader read = [](const std::string& server, const std::string& key) {
        return server + ":" + key;
    };
    DerivedSettings s;
    // Pages keys come from server p and binary keys from b. Format 1 picks the key ending in M,
    // verb prefixes gain a trailing space, and format 0 below picks the key ending in U.
    DeriveRequestSettings(read, "p", "b", 1, s);
    EXPECT_EQ(s.PagesVerbPrefix, "p:verbPagesHttp ");
    EXPECT_EQ(s.PagesTemplateFile, "p:filePagesHttp");
    EXPECT_EQ(s.BinaryVerbPrefix, "b:verbBinaryHttp ");
    EXPECT_EQ(s.BinaryTemplateFile, "b:fileBinaryHttpM");
    DeriveRequestSettings(read, "p", "b", 0, s);
    EXPECT_EQ(s.BinaryTemplateFile, "b:fileBinaryHttpU");
    // With format 7 the binary template is not re-read, so the value from server b survives even
    // though the binary server is now x.
    DeriveRequestSettings(read, "p", "x", 7, s);
    EXPECT_EQ(s.BinaryTemplateFile, "b:fileBinaryHttpU") << "another format keeps the old template";
    DeriveRequestSettings(read, "p", "b", 2, s);
    EXPECT_EQ(s.BinaryTemplateFile, "b:fileBinaryHttpU");
}

TEST(ServerDirectory, SuggestionQuestionText)
{
    // An empty suggested name leaves a double space in the sentence.
    EXPECT_EQ(SuggestionQuestion("Ftp Server", "old@x", ""),
              "The Ftp Server is set to old@x but we believe  is better right now.\r\n\n"
              "Press Yes to accept this change. Press No to continue using old@x");
}
