/* Plays the user of the decoder wizard from another process: fills the
   clipboard, presses the main window's "UUDecoder" button and the wizard's
   buttons, reads what the wizard shows and answers the program's message
   dialogs. Presses are posted, so a long decode never holds this program.

   Usage: decoder_driver COMMAND... where each command is one of
     copy FILE     the file's bytes become the clipboard's text
     open          presses "UUDecoder" on the main window
     next | cancel presses the wizard's button
     pick FOLDER   presses "Files...", and in the open dialog picks every
                   file of FOLDER (a Windows path)
     state         prints main=0|1, wizard=0|1 and part=TEXT
     answer ID     presses button ID of a message dialog, printing its texts
   Exit status: 0 done, 1 usage or file error, 2 window or dialog not found. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "resource.h"
#include "clipboard_text.h"
#include "find_control.h"
#include "message_dialog.h"

/* The top-level window that holds a control with the id. */
static BOOL CALLBACK MatchTop(HWND hwnd, LPARAM param)
{
    struct Search* s = (struct Search*)param;
    if (!Descendant(hwnd, s->id)) return TRUE;
    s->found = hwnd;
    return FALSE;
}

static HWND TopWith(int id)
{
    struct Search s = {id, NULL};
    EnumWindows(MatchTop, (LPARAM)&s);
    return s.found;
}

static void Fail(int code, const char* what)
{
    printf("error=%s\n", what);
    exit(code);
}

static void Press(HWND top, int id)
{
    HWND button = top ? Descendant(top, id) : NULL;
    if (!button) Fail(2, "no window with that button");
    PostMessageA(GetParent(button), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
}

/* The program's open dialog, once it is up (ten seconds at most). */
static HWND OpenDialog(void)
{
    int i;
    for (i = 0; i < 100; ++i) {
        HWND dialog = FindWindowA("#32770", "Saved replies");
        if (dialog) return dialog;
        Sleep(100);
    }
    Fail(2, "no open dialog");
    return NULL;
}

/* Types into the dialog's file name box and presses Open. */
static void TypeAndOpen(HWND dialog, const char* text)
{
    HWND box = Descendant(dialog, 0x47c);  /* cmb13, the explorer style's name box */
    if (!box) box = Descendant(dialog, 0x480);  /* edt1 */
    if (!box) Fail(2, "no file name box");
    SendMessageA(box, WM_SETTEXT, 0, (LPARAM)text);
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)GetDlgItem(dialog, IDOK));
}

/* The folder's files as the name box takes several: "a" "b" ... */
static char* QuotedNames(const char* folder)
{
    static char names[1 << 16];
    char pattern[MAX_PATH];
    WIN32_FIND_DATAA found;
    HANDLE search;
    size_t used = 0;
    snprintf(pattern, sizeof pattern, "%s\\*", folder);
    search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) Fail(1, "cannot list the folder");
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        used += snprintf(names + used, sizeof names - used, "\"%s\" ", found.cFileName);
        if (used >= sizeof names) Fail(1, "too many names");
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

static void Pick(const char* folder)
{
    HWND dialog;
    Press(TopWith(IDC_btnNext), IDC_btnFiles);
    dialog = OpenDialog();
    TypeAndOpen(dialog, folder);  /* a folder's name opens the folder */
    Sleep(1000);
    if (!IsWindow(dialog)) Fail(2, "the dialog closed at the folder");
    TypeAndOpen(dialog, QuotedNames(folder));
}

static void Copy(const char* name)
{
    size_t size;
    char* bytes = ReadWholeFile(name, &size);
    if (!bytes) Fail(1, "cannot read the file");
    if (!PutClipboardText(bytes, size)) Fail(2, "clipboard busy");
    free(bytes);
}

static void State(void)
{
    HWND main = TopWith(IDC_btnDecoderTools), wizard = TopWith(IDC_btnNext);
    char part[256] = "";
    if (wizard) GetWindowTextA(Descendant(wizard, IDC_lblPart), part, sizeof part);
    printf("main=%d\nwizard=%d\npart=%s\n", main && IsWindowVisible(main), wizard && IsWindowVisible(wizard), part);
}

int main(int argc, char** argv)
{
    int i;
    for (i = 1; i < argc; ++i) {
        const char* cmd = argv[i];
        if (strcmp(cmd, "copy") == 0 && i + 1 < argc) Copy(argv[++i]);
        else if (strcmp(cmd, "open") == 0) Press(TopWith(IDC_btnDecoderTools), IDC_btnDecoderTools);
        else if (strcmp(cmd, "next") == 0) Press(TopWith(IDC_btnNext), IDC_btnNext);
        else if (strcmp(cmd, "cancel") == 0) Press(TopWith(IDC_btnNext), IDC_DecodeCancel);
        else if (strcmp(cmd, "pick") == 0 && i + 1 < argc) Pick(argv[++i]);
        else if (strcmp(cmd, "state") == 0) State();
        else if (strcmp(cmd, "answer") == 0 && i + 1 < argc) {
            if (!AnswerMessageDialog(atoi(argv[++i]))) Fail(2, "no message dialog with that button");
        }
        else Fail(1, "usage");
    }
    return 0;
}
