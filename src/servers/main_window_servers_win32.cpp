// The "Servers" page: the three gateway lists, their descriptions, the
// derived request settings and the suggested gateways offered at start-up.
#include "base/file_util.h"
#include "forms/dialogs_win32.h"
#include "servers/server_directory.h"
#include "shell/combo_selection_win32.h"
#include "shell/debug_log.h"
#include "shell/globals.h"
#include "shell/main_window_win32.h"
#include "shell/profile_win32.h"


namespace {

// The section name used in both the settings file and Suggest.Ini.
const char Servers[] = "Servers";

// ProgramDir and the file name are joined with nothing between them, so ProgramDir must already
// end in a path separator.
std::string ServerFile()
{
    return ProgramDir + kServerFileName;
}

// One role's list, its key in the settings and suggestion files, and the
// name its question uses.
struct Role {
    // A pointer to member lets each role name its combo box without an instance;
    // SettleServerChoices binds it to this window with this->*.
    ComboBox TfrmProps::*list;
    const char* key;
    const char* questionName;
};

// The order in which start-up settles the roles.
constexpr Role kRoles[] = {
    {&TfrmProps::cboFTPservers, "FTP", "Ftp Server"},
    {&TfrmProps::cboHTTPServersBinary, "HTTPBinary", "Http Binary Server"},
    {&TfrmProps::cboHTTPServersPages, "HTTPPages", "Http Page Server"},
};

// Checkpoints of each role's steps: before reading the suggestion, before
// reading the setting, before the question, before and after selecting.
constexpr int kRoleCheckpoints[3][5] = {
    {90916, 90917, 90917, 92900, 92901},
    {92902, 92903, 92904, 92905, 92906},
    {92907, 92908, 92909, 92910, 92911},
};
constexpr int kRoleDoneCheckpoint[3] = {92902, 92907, 92912};

// The file is read whole once per load; each gateway's keys are then read separately through
// ReadServerKey.
std::vector<std::string> ReadServerFileLines()
{
    return SplitLines(ReadExistingFile(ServerFile()));
}

}  // namespace

// Opens the server file afresh for every key, so each value is the file's content at the time of
// the call; it is also the reader handed to DeriveRequestSettings.
std::string ReadServerKey(const std::string& server, const std::string& key)
{
    return PrivateProfile(ServerFile()).ReadString(server, key, "");
}

// Any kind other than Pages and Binary returns the FTP list.
ComboBox& TfrmProps::ServerList(ServerKind kind)
{
    switch (kind) {
    case ServerKind::Pages: return cboHTTPServersPages;
    case ServerKind::Binary: return cboHTTPServersBinary;
    default: return cboFTPservers;
    }
}

void TfrmProps::LoadServerLists()
{
    Checkpoint = 90910;
    Checkpoint = 90911;
    // The lines are read before the lists are cleared; each "[name]" line then adds that gateway
    // to the lists its Type selects, in file order.
    const std::vector<std::string> lines = ReadServerFileLines();
    for (ComboBox* list : {&cboHTTPServersPages, &cboHTTPServersBinary, &cboFTPservers})
        list->Items().Clear();
    Checkpoint = 90912;
    // DistInfo is read on every load, before the lists are filled, from the DistInfo.Dat file in
    // the program folder.
    DistInfo = PrivateProfile(ProgramDir + "DistInfo.Dat").ReadString("General", "DistInfo", "");
    Checkpoint = 90913;
    for (const std::string& line : lines) {
        std::string name;
        if (!SectionLineName(line, name)) continue;
        int type = -1;
        // A missing or unreadable Type becomes -1, which ListsForType maps to no list, so that
        // gateway appears nowhere.
        if (!ParseServerInteger(ReadServerKey(name, "Type"), type)) type = -1;
        for (const ServerKind kind : ListsForType(type)) ServerList(kind).Items().Add(name);
    }
    Checkpoint = 90914;
    SettleServerChoices();
    Checkpoint = 90920;
    WriteDebugLog("Loaded Server File");
    Checkpoint = 90999;
}

void TfrmProps::SettleServerChoices()
{
    PrivateProfile settings(kSettingsFileName);
    PrivateProfile suggestions(ProgramDir + "Suggest.Ini");
    SuggestionAccepted = false;
    // A false or missing Used flag means the suggestions have not yet been offered: only then is
    // each role's question asked, with the tray icon switched off until all three are settled.
    const bool used = ReadBool(suggestions, Servers, "Used", false);
    Checkpoint = 90915;
    if (!used) {
        Checkpoint = 909159;
        SetTrayIconActive(false);
    }
    for (int r = 0; r < 3; ++r) {
        const Role& role = kRoles[r];
        ComboBox& list = this->*role.list;
        const int* cp = kRoleCheckpoints[r];
        Checkpoint = cp[0];
        const std::string suggested = suggestions.ReadString(Servers, role.key, list.Text());
        Checkpoint = cp[1];
        // The suggestion falls back to the list's current text, and the stored setting falls back
        // to the suggestion. So when neither file has the key, current equals suggested and
        // OfferSuggestedServer asks nothing.
        std::string current = settings.ReadString(Servers, role.key, suggested);
        Checkpoint = cp[2];
        if (!used) current = OfferSuggestedServer(current, suggested, role.questionName);
        Checkpoint = cp[3];
        SelectComboItem(current, list);
        Checkpoint = cp[4];
        EnsureComboSelection(list);
        Checkpoint = kRoleDoneCheckpoint[r];
    }
    // Written as true whatever the answers were, so the questions come back only once Suggest.Ini
    // no longer holds Used as true.
    WriteBool(suggestions, Servers, "Used", true);
    Checkpoint = 90977;
    if (!used) {
        Checkpoint = 90978;
        SetTrayIconActive(true);
    }
    Checkpoint = 90919;
    // All three roles are written back once any single suggestion was taken; otherwise the
    // settings file is left as it was.
    if (SuggestionAccepted)
        for (const Role& role : kRoles) settings.WriteString(Servers, role.key, (this->*role.list).Text());
}

std::string TfrmProps::OfferSuggestedServer(const std::string& current, const std::string& suggested,
                                            const std::string& questionName)
{
    std::string result = current;
    Checkpoint = 93900;
    // The comparison is exact, letter case included, so "a" and "A" still raise the question.
    if (current == suggested) return result;
    const int answer = TopmostMessageDlg(SuggestionQuestion(questionName, current, suggested),
                                         mtInformation, mbYes | mbNo, Application.Handle(), 0);
    // Any answer but Yes keeps the current gateway. Once a role sets SuggestionAccepted, it stays
    // set for the rest of this settling.
    if (answer == mrYes) {
        result = suggested;
        SuggestionAccepted = true;
    }
    return result;
}

void TfrmProps::UpdateServerInfo()
{
    WriteDebugLog("UDSI");
    infoHTTPServersPages.SetText(ShortServerInfo(ReadServerKey(cboHTTPServersPages.Text(), "Info")));
    infoHTTPServersBinary.SetText(ShortServerInfo(ReadServerKey(cboHTTPServersBinary.Text(), "Info")));
    infoFTPservers.SetText(ShortServerInfo(ReadServerKey(cboFTPservers.Text(), "Info")));
    // Only the pages and binary choices feed the derived settings; the FTP choice changes only its
    // label.
    DeriveRequestSettings(ReadServerKey, cboHTTPServersPages.Text(), cboHTTPServersBinary.Text(),
                          prefBinaryFormat, Derived);
}

void TfrmProps::cboHTTPServersBinaryChange()
{
    UpdateServerInfo();
}

void TfrmProps::infoHTTPServersPagesClick(ServerKind kind)
{
    // Shows the full description of whichever list kind is passed in.
    const std::string gateway = ServerList(kind).Text();
    ShowMessageBox(ExpandedServerInfo(gateway, ReadServerKey(gateway, "Info")), mbkNone, MB_OK);
}
