/*
 * Fills and settles the Servers page's three gateway lists through the controls and tray callback
 * the window passes in Page. Load reads the server file, adds each section's gateway to the lists
 * its Type selects and reads the distribution tag, then calls Settle. Settle picks each list's
 * choice from the stored settings and Suggest.Ini, asking the user only while the Used flag is not
 * set. It writes the choices back only when a suggestion was taken. UpdateInfo and ShowInfo later
 * read each chosen gateway's Info afresh from the server file.
 */
#include "servers/server_lists_win32.h"

#include "base/debug_log.h"
#include "base/file_util.h"
#include "base/profile_win32.h"
#include "forms/application_win32.h"
#include "forms/combo_selection_win32.h"
#include "forms/dialogs_win32.h"


namespace {

const char Servers[] = "Servers";

std::string ServerFile()
{
    return ProgramDir + kServerFileName;
}

// One role's list, its key in the settings and suggestion files, and the
// name its question uses.
struct Role {
    // The role names its list by kind; List maps that kind to the page's combo box.
    ServerKind list;
    const char* key;
    const char* questionName;
};

// The order in which start-up settles the roles.
constexpr Role kRoles[] = {
    {ServerKind::Ftp, "FTP", "Ftp Server"},
    {ServerKind::Binary, "HTTPBinary", "Http Binary Server"},
    {ServerKind::Pages, "HTTPPages", "Http Page Server"},
};

// Checkpoints of each role's steps: before reading the suggestion, before
// reading the setting, before the question, before and after selecting.
constexpr int kRoleCheckpoints[3][5] = {
    {90916, 90917, 90917, 92900, 92901},
    {92902, 92903, 92904, 92905, 92906},
    {92907, 92908, 92909, 92910, 92911},
};
constexpr int kRoleDoneCheckpoint[3] = {92902, 92907, 92912};

std::vector<std::string> ReadServerFileLines()
{
    return SplitLines(ReadExistingFile(ServerFile()));
}

}  // namespace

std::string ReadServerKey(const std::string& server, const std::string& key)
{
    return PrivateProfile(ServerFile()).ReadString(server, key, "");
}

// Any kind other than Pages and Binary returns the FTP list.
ComboBox& ServerLists::List(ServerKind kind)
{
    switch (kind) {
    case ServerKind::Pages: return page_.pages;
    case ServerKind::Binary: return page_.binary;
    default: return page_.ftp;
    }
}

void ServerLists::Load()
{
    Checkpoint = 90910;
    Checkpoint = 90911;
    // The lines are read before the lists are cleared. A section line whose Type is missing or
    // unreadable gets -1 and joins no list.
    const std::vector<std::string> lines = ReadServerFileLines();
    for (ComboBox* list : {&page_.pages, &page_.binary, &page_.ftp}) list->Items().Clear();
    Checkpoint = 90912;
    // The distribution tag is read on every load, before the lists are filled.
    distInfo_ = PrivateProfile(ProgramDir + "DistInfo.Dat").ReadString("General", "DistInfo", "");
    Checkpoint = 90913;
    for (const std::string& line : lines) {
        std::string name;
        if (!SectionLineName(line, name)) continue;
        int type = -1;
        if (!ParseServerInteger(ReadServerKey(name, "Type"), type)) type = -1;
        for (const ServerKind kind : ListsForType(type)) List(kind).Items().Add(name);
    }
    Checkpoint = 90914;
    // Settle runs only after all three lists have been filled from the file.
    Settle();
    Checkpoint = 90920;
    WriteDebugLog("Loaded Server File");
    Checkpoint = 90999;
}

void ServerLists::Settle()
{
    PrivateProfile settings(kSettingsFileName);
    PrivateProfile suggestions(ProgramDir + "Suggest.Ini");
    suggestionAccepted_ = false;
    // While Used is false, each role is offered its suggestion and the tray icon is kept off until
    // all three are settled.
    const bool used = ReadBool(suggestions, Servers, "Used", false);
    Checkpoint = 90915;
    if (!used) {
        Checkpoint = 909159;
        page_.trayIconActive(false);
    }
    for (int r = 0; r < 3; ++r) {
        const Role& role = kRoles[r];
        ComboBox& list = List(role.list);
        const int* cp = kRoleCheckpoints[r];
        Checkpoint = cp[0];
        const std::string suggested = suggestions.ReadString(Servers, role.key, list.Text());
        Checkpoint = cp[1];
        // The suggestion falls back to the list's current text and the stored setting to the
        // suggestion, so with neither key present no question is asked.
        std::string current = settings.ReadString(Servers, role.key, suggested);
        Checkpoint = cp[2];
        if (!used) current = OfferSuggestedServer(current, suggested, role.questionName);
        Checkpoint = cp[3];
        SelectComboItem(current, list);
        Checkpoint = cp[4];
        EnsureComboSelection(list);
        Checkpoint = kRoleDoneCheckpoint[r];
    }
    // Set whatever the answers were, so the questions are not repeated while Suggest.Ini keeps
    // Used as true.
    WriteBool(suggestions, Servers, "Used", true);
    Checkpoint = 90977;
    if (!used) {
        Checkpoint = 90978;
        page_.trayIconActive(true);
    }
    Checkpoint = 90919;
    // When one suggestion is taken, the current text of every list is stored, not only the
    // accepted one.
    if (suggestionAccepted_)
        for (const Role& role : kRoles) settings.WriteString(Servers, role.key, List(role.list).Text());
}

std::string ServerLists::OfferSuggestedServer(const std::string& current, const std::string& suggested,
                                            const std::string& questionName)
{
    std::string result = current;
    Checkpoint = 93900;
    // Equal names, compared exactly, return without a dialog.
    if (current == suggested) return result;
    const int answer = TopmostMessageDlg(SuggestionQuestion(questionName, current, suggested),
                                         mtInformation, mbYes | mbNo, Application.Handle(), 0);
    // Any answer but Yes keeps the current gateway; the flag stays set for the rest of this
    // Settle.
    if (answer == mrYes) {
        result = suggested;
        suggestionAccepted_ = true;
    }
    return result;
}

// The caller supplies the binary format and the target settings; the FTP choice only changes its
// label.
void ServerLists::UpdateInfo(int binaryFormat, DerivedSettings& derived)
{
    WriteDebugLog("UDSI");
    page_.infoPages.SetText(ShortServerInfo(ReadServerKey(page_.pages.Text(), "Info")));
    page_.infoBinary.SetText(ShortServerInfo(ReadServerKey(page_.binary.Text(), "Info")));
    page_.infoFtp.SetText(ShortServerInfo(ReadServerKey(page_.ftp.Text(), "Info")));
    DeriveRequestSettings(ReadServerKey, page_.pages.Text(), page_.binary.Text(), binaryFormat, derived);
}

// Reads the Info of the kind's current text afresh and shows it expanded.
void ServerLists::ShowInfo(ServerKind kind)
{
    const std::string gateway = List(kind).Text();
    ShowMessageBox(ExpandedServerInfo(gateway, ReadServerKey(gateway, "Info")), mbkNone, MB_OK);
}
