/* Answering the program's message dialogs from another process: the window
   drivers of the end-to-end tests share it. */
#ifndef QUILLO_MESSAGE_DIALOG_H
#define QUILLO_MESSAGE_DIALOG_H

#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "find_control.h"
#include "resource.h"

/* A message dialog of the program: a shown top-level dialog captioned
   "Quillo" that has the button and is neither the main window nor the
   decoder wizard. */
struct Answer {
    int id;
    HWND dialog, button;
};

static BOOL CALLBACK MatchMessageDialog(HWND hwnd, LPARAM param)
{
    struct Answer* a = (struct Answer*)param;
    char caption[16] = "", cls[16] = "";
    HWND button = GetDlgItem(hwnd, a->id);
    GetWindowTextA(hwnd, caption, sizeof caption);
    GetClassNameA(hwnd, cls, sizeof cls);
    if (!button || !IsWindowVisible(hwnd) || strcmp(caption, "Quillo") != 0 || strcmp(cls, "#32770") != 0 ||
        Descendant(hwnd, IDC_txtURL) || Descendant(hwnd, IDC_btnNext))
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

/* Prints the texts of the message dialog with the button and presses it
   (posted, so a long task behind it never holds the caller); false when
   there is no such dialog. */
static int AnswerMessageDialog(int id)
{
    struct Answer a = {id, NULL, NULL};
    EnumWindows(MatchMessageDialog, (LPARAM)&a);
    if (!a.dialog) return 0;
    EnumChildWindows(a.dialog, PrintStatic, 0);
    PostMessageA(a.dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)a.button);
    return 1;
}

#endif
