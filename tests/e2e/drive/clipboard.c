/* Puts text on the Windows clipboard in the plain-text format, the way a
   user's copy does, and prints when the clipboard changed.

   Usage: clipboard COMMAND... where each command is one of
     copy FILE     the file's bytes become the clipboard's text
     lines         each line read from standard input (without its line
                   end) becomes the clipboard's text in turn; an empty line
                   ends it
     paste         prints the clipboard's text
   After each copy it prints the time the clipboard was closed, in seconds
   since 1970 with microseconds: the same clock a Linux program reads.
   Exit status: 0 done, 1 usage or file error, 2 clipboard busy. */
#define _WIN32_WINNT 0x0602
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "clipboard_text.h"

static void Fail(int code, const char* what)
{
    printf("error=%s\n", what);
    exit(code);
}

static void PrintNow(void)
{
    FILETIME ft;
    ULARGE_INTEGER t;
    GetSystemTimePreciseAsFileTime(&ft);
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    /* 100 ns steps since 1601 to microseconds since 1970. */
    t.QuadPart = t.QuadPart / 10 - 11644473600ULL * 1000000ULL;
    printf("%llu.%06llu\n", t.QuadPart / 1000000ULL, t.QuadPart % 1000000ULL);
    fflush(stdout);
}

static void Copy(const char* bytes, size_t size)
{
    if (!PutClipboardText(bytes, size)) Fail(2, "clipboard busy");
    PrintNow();
}

static void CopyLines(void)
{
    char line[4096];
    while (fgets(line, sizeof line, stdin)) {
        size_t n = strcspn(line, "\r\n");
        if (n == 0) break;
        Copy(line, n);
    }
}

static void CopyFile_(const char* name)
{
    size_t size;
    char* bytes = ReadWholeFile(name, &size);
    if (!bytes) Fail(1, "cannot read the file");
    Copy(bytes, size);
    free(bytes);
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

int main(int argc, char** argv)
{
    int i = 1;
    while (i < argc) {
        const char* cmd = argv[i];
        const int left = argc - i - 1;
        if (strcmp(cmd, "copy") == 0 && left >= 1) {
            CopyFile_(argv[i + 1]);
            i += 2;
        } else if (strcmp(cmd, "paste") == 0) {
            Paste();
            i += 1;
        } else if (strcmp(cmd, "lines") == 0) {
            CopyLines();
            i += 1;
        } else {
            Fail(1, "usage: bad command");
        }
    }
    return 0;
}
