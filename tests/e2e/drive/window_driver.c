/* Drives a running Quillo from another process, the way a user's input
   would: it sets an edit box's text, selects a list entry, clicks an enabled
   button or answers a message box. The control sends its notification to
   its page exactly as a real click does; clicks are posted, so a long
   request never holds this program up.

   Usage: window_driver COMMAND... where each command is one of
     settext NAME TEXT     select NAME INDEX     click NAME
     items NAME            enabled NAME          answer BUTTON_ID
     protect TEXT          (prints TEXT sealed for this Wine user, as the
                           settings file stores a password)
     progress              (prints the progress window's state: shown=0|1,
                           label=TEXT, button=CAPTION when its button shows)
     stop                  (presses the progress window's shown button)
     closeprogress         (closes the progress window as its frame would)
   Exit status: 0 done, 1 usage, 2 window, control or dialog not found,
   3 the button is disabled. */
#include <windows.h>
#include <wincrypt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "resource.h"
#include "find_control.h"
#include "message_dialog.h"

static const struct {
    const char* name;
    int id;
} kControls[] = {
    {"txtURL", IDC_txtURL},     {"btnGo", IDC_btnGo},           {"btnSend", IDC_btnSend},
    {"lstQueue", IDC_lstQueue}, {"lstHistory", IDC_lstHistory}, {"lstHot", IDC_lstHot},
    {"btnRequest", IDC_btnRequest}, {"btnFetchReplies", IDC_btnFetchReplies},
    {"txtFName", IDC_txtFName},   {"txtFemail", IDC_txtFemail},   {"txtMyName", IDC_txtMyName},
    {"btnFSend", IDC_btnFSend},   {"cboHTTPServersPages", IDC_cboHTTPServersPages},
    {"cboHTTPServersBinary", IDC_cboHTTPServersBinary},           {"cboFTPservers", IDC_cboFTPservers},
    {"btnSendAndWait", IDC_btnSendAndWait},
};

enum { kWaitMs = 10000 };

static int IsMainWindow(HWND hwnd)
{
    return Descendant(hwnd, IDC_txtURL) && Descendant(hwnd, IDC_btnGo);
}

static BOOL CALLBACK MatchMain(HWND hwnd, LPARAM param)
{
    if (!IsMainWindow(hwnd)) return TRUE;
    *(HWND*)param = hwnd;
    return FALSE;
}

static void Fail(int code, const char* what, const char* name)
{
    printf("error=%s %s\n", what, name);
    exit(code);
}

static HWND Control(const char* name, int* id)
{
    HWND main = NULL;
    size_t i;
    EnumWindows(MatchMain, (LPARAM)&main);
    if (!main) Fail(2, "no main window for", name);
    for (i = 0; i < sizeof kControls / sizeof kControls[0]; ++i)
        if (strcmp(kControls[i].name, name) == 0) {
            HWND hwnd = Descendant(main, kControls[i].id);
            if (!hwnd) Fail(2, "no control", name);
            *id = kControls[i].id;
            return hwnd;
        }
    Fail(1, "unknown control", name);
    return NULL;
}

static LRESULT Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(hwnd, msg, wParam, lParam, SMTO_ABORTIFHUNG, kWaitMs, &result))
        Fail(2, "no answer from", "window");
    return (LRESULT)result;
}

static void Notify(HWND control, int id, int code, int wait)
{
    WPARAM w = MAKEWPARAM(id, code);
    if (wait) Send(GetParent(control), WM_COMMAND, w, (LPARAM)control);
    else PostMessageA(GetParent(control), WM_COMMAND, w, (LPARAM)control);
}

static BOOL CALLBACK MatchProgress(HWND hwnd, LPARAM param)
{
    if (!Descendant(hwnd, IDC_ProgressLabel1) || !Descendant(hwnd, IDC_ProgressCancel)) return TRUE;
    *(HWND*)param = hwnd;
    return FALSE;
}

/* The program's progress window, shown or not. */
static HWND ProgressWindow(void)
{
    HWND progress = NULL;
    EnumWindows(MatchProgress, (LPARAM)&progress);
    if (!progress) Fail(2, "no progress window", "");
    return progress;
}

static void PrintText(const char* key, HWND hwnd)
{
    char text[512] = "";
    Send(hwnd, WM_GETTEXT, sizeof text, (LPARAM)text);
    printf("%s=%s\n", key, text);
}

static void PrintProgress(void)
{
    HWND progress = ProgressWindow(), button = Descendant(progress, IDC_ProgressCancel);
    printf("shown=%d\n", IsWindowVisible(progress) ? 1 : 0);
    PrintText("label", Descendant(progress, IDC_ProgressLabel1));
    if (IsWindowVisible(button)) PrintText("button", button);
}

static LRESULT SendW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(hwnd, msg, wParam, lParam, SMTO_ABORTIFHUNG, kWaitMs, &result))
        Fail(2, "no answer from", "window");
    return (LRESULT)result;
}

/* The entries of a list box or combo box in the program's code page.
   Across processes only the Unicode form of the text comes back whole. */
static void PrintItems(HWND list)
{
    char cls[16] = "";
    int combo;
    LRESULT n, i;
    GetClassNameA(list, cls, sizeof cls);
    combo = _stricmp(cls, "ComboBox") == 0;
    n = SendW(list, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
    for (i = 0; i < n; ++i) {
        const int len = (int)SendW(list, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, i, 0);
        wchar_t* text = calloc((size_t)len + 1, sizeof *text);
        char* ansi = calloc((size_t)len * 2 + 1, 1);
        SendW(list, combo ? CB_GETLBTEXT : LB_GETTEXT, i, (LPARAM)text);
        WideCharToMultiByte(CP_ACP, 0, text, -1, ansi, len * 2 + 1, NULL, NULL);
        printf("%s\n", ansi);
        free(ansi);
        free(text);
    }
}

/* The password as the program stores it: sealed for the current user,
   then base64. */
static void PrintProtected(const char* text)
{
    DATA_BLOB in = {(DWORD)strlen(text), (BYTE*)text}, out = {0, NULL};
    DWORD size = 0;
    char* encoded;
    if (!CryptProtectData(&in, L"Quillo", NULL, NULL, NULL, CRYPTPROTECT_UI_FORBIDDEN, &out))
        Fail(2, "cannot protect", "text");
    CryptBinaryToStringA(out.pbData, out.cbData, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, NULL, &size);
    encoded = calloc(size + 1, 1);
    CryptBinaryToStringA(out.pbData, out.cbData, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, encoded, &size);
    printf("%s\n", encoded);
    free(encoded);
    LocalFree(out.pbData);
}

int main(int argc, char** argv)
{
    int i = 1, id = 0;
    while (i < argc) {
        const char* cmd = argv[i];
        const int left = argc - i - 1;
        if (strcmp(cmd, "settext") == 0 && left >= 2) {
            Send(Control(argv[i + 1], &id), WM_SETTEXT, 0, (LPARAM)argv[i + 2]);
            i += 3;
        } else if (strcmp(cmd, "select") == 0 && left >= 2) {
            HWND list = Control(argv[i + 1], &id);
            Send(list, LB_SETCURSEL, (WPARAM)atoi(argv[i + 2]), 0);
            Notify(list, id, LBN_SELCHANGE, 1);
            i += 3;
        } else if (strcmp(cmd, "click") == 0 && left >= 1) {
            HWND button = Control(argv[i + 1], &id);
            if (!IsWindowEnabled(button)) Fail(3, "disabled", argv[i + 1]);
            Notify(button, id, BN_CLICKED, 0);
            i += 2;
        } else if (strcmp(cmd, "enabled") == 0 && left >= 1) {
            printf("%d\n", IsWindowEnabled(Control(argv[i + 1], &id)) ? 1 : 0);
            i += 2;
        } else if (strcmp(cmd, "items") == 0 && left >= 1) {
            PrintItems(Control(argv[i + 1], &id));
            i += 2;
        } else if (strcmp(cmd, "protect") == 0 && left >= 1) {
            PrintProtected(argv[i + 1]);
            i += 2;
        } else if (strcmp(cmd, "progress") == 0) {
            PrintProgress();
            i += 1;
        } else if (strcmp(cmd, "stop") == 0) {
            HWND button = Descendant(ProgressWindow(), IDC_ProgressCancel);
            if (!IsWindowVisible(button) || !IsWindowEnabled(button)) Fail(3, "not shown", "stop");
            Notify(button, IDC_ProgressCancel, BN_CLICKED, 0);
            i += 1;
        } else if (strcmp(cmd, "closeprogress") == 0) {
            PostMessageA(ProgressWindow(), WM_CLOSE, 0, 0);
            i += 1;
        } else if (strcmp(cmd, "answer") == 0 && left >= 1) {
            if (!AnswerMessageDialog(atoi(argv[i + 1]))) Fail(2, "no message box with button", "");
            i += 2;
        } else {
            Fail(1, "usage: bad command", cmd);
        }
    }
    return 0;
}
