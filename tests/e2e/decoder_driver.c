/* Plays the user of the decoder wizard from another process: fills the
   clipboard, presses the main window's "UUDecoder" button and the wizard's
   buttons, reads what the wizard shows and answers the program's message
   dialogs. Presses are posted, so a long decode never holds this program.

   Usage: decoder_driver COMMAND... where each command is one of
     copy FILE     the file's bytes become the clipboard's text
     paste         prints the clipboard's text
     open          presses "UUDecoder" on the main window
     next | cancel presses the wizard's button
     state         prints main=0|1, wizard=0|1 and part=TEXT
     answer ID     presses button ID of a message dialog, printing its texts
   Exit status: 0 done, 1 usage or file error, 2 window or dialog not found. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "resource.h"
#include "drive/find_control.h"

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

static void Copy(const char* name)
{
    FILE* f = fopen(name, "rb");
    long size;
    HGLOBAL block;
    char* text;
    if (!f) Fail(1, "cannot read the file");
    fseek(f, 0, SEEK_END);
    size = ftell(f);
    fseek(f, 0, SEEK_SET);
    block = GlobalAlloc(GMEM_MOVEABLE, (SIZE_T)size + 1);
    text = GlobalLock(block);
    if (fread(text, 1, (size_t)size, f) != (size_t)size) Fail(1, "cannot read the file");
    text[size] = '\0';
    GlobalUnlock(block);
    fclose(f);
    if (!OpenClipboard(NULL)) Fail(2, "clipboard busy");
    EmptyClipboard();
    SetClipboardData(CF_TEXT, block);
    CloseClipboard();
}

static void Paste(void)
{
    HANDLE data;
    if (!OpenClipboard(NULL)) Fail(2, "clipboard busy");
    data = GetClipboardData(CF_TEXT);
    printf("%s\n", data ? (const char*)GlobalLock(data) : "");
    if (data) GlobalUnlock(data);
    CloseClipboard();
}

static void State(void)
{
    HWND main = TopWith(IDC_btnDecoderTools), wizard = TopWith(IDC_btnNext);
    char part[256] = "";
    if (wizard) GetWindowTextA(Descendant(wizard, IDC_lblPart), part, sizeof part);
    printf("main=%d\nwizard=%d\npart=%s\n", main && IsWindowVisible(main), wizard && IsWindowVisible(wizard), part);
}

/* A message dialog of the program: captioned "Quillo", with the button,
   and neither the main window nor the wizard. */
struct Answer {
    int id;
    HWND dialog, button;
};

static BOOL CALLBACK MatchDialog(HWND hwnd, LPARAM param)
{
    struct Answer* a = (struct Answer*)param;
    char caption[16] = "";
    HWND button = GetDlgItem(hwnd, a->id);
    GetWindowTextA(hwnd, caption, sizeof caption);
    if (!button || !IsWindowVisible(hwnd) || strcmp(caption, "Quillo") != 0 ||
        Descendant(hwnd, IDC_btnDecoderTools) || Descendant(hwnd, IDC_btnNext))
        return TRUE;
    a->dialog = hwnd;
    a->button = button;
    return FALSE;
}

static BOOL CALLBACK PrintStatic(HWND hwnd, LPARAM param)
{
    char cls[16] = "", text[2048] = "";
    (void)param;
    GetClassNameA(hwnd, cls, sizeof cls);
    if (_stricmp(cls, "Static") != 0) return TRUE;
    GetWindowTextA(hwnd, text, sizeof text);
    if (text[0]) printf("%s\n", text);
    return TRUE;
}

static void AnswerDialog(int id)
{
    struct Answer a = {id, NULL, NULL};
    EnumWindows(MatchDialog, (LPARAM)&a);
    if (!a.dialog) Fail(2, "no message dialog with that button");
    EnumChildWindows(a.dialog, PrintStatic, 0);
    PostMessageA(a.dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)a.button);
}

int main(int argc, char** argv)
{
    int i;
    for (i = 1; i < argc; ++i) {
        const char* cmd = argv[i];
        if (strcmp(cmd, "copy") == 0 && i + 1 < argc) Copy(argv[++i]);
        else if (strcmp(cmd, "paste") == 0) Paste();
        else if (strcmp(cmd, "open") == 0) Press(TopWith(IDC_btnDecoderTools), IDC_btnDecoderTools);
        else if (strcmp(cmd, "next") == 0) Press(TopWith(IDC_btnNext), IDC_btnNext);
        else if (strcmp(cmd, "cancel") == 0) Press(TopWith(IDC_btnNext), IDC_DecodeCancel);
        else if (strcmp(cmd, "state") == 0) State();
        else if (strcmp(cmd, "answer") == 0 && i + 1 < argc) AnswerDialog(atoi(argv[++i]));
        else Fail(1, "usage");
    }
    return 0;
}
