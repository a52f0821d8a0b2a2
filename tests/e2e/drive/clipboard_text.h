/* The clipboard's plain text as a user's copy and paste see it: the drivers
   of the end-to-end tests share it. */
#ifndef QUILLO_CLIPBOARD_TEXT_H
#define QUILLO_CLIPBOARD_TEXT_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* The file's bytes (with a terminating zero), or NULL. */
static char* ReadWholeFile(const char* name, size_t* size)
{
    FILE* f = fopen(name, "rb");
    char* bytes = NULL;
    long length;
    if (!f) return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (length = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
        bytes = malloc((size_t)length + 1);
        if (bytes && fread(bytes, 1, (size_t)length, f) == (size_t)length) {
            bytes[length] = '\0';
            *size = (size_t)length;
        } else {
            free(bytes);
            bytes = NULL;
        }
    }
    fclose(f);
    return bytes;
}

/* Puts the bytes on the clipboard as its text; false when the clipboard
   stayed busy. */
static int PutClipboardText(const char* bytes, size_t size)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size + 1);
    char* text = GlobalLock(block);
    int tries;
    memcpy(text, bytes, size);
    text[size] = '\0';
    GlobalUnlock(block);
    /* Another program (a watcher reading the last copy) may hold it. */
    for (tries = 0; !OpenClipboard(NULL); ++tries) {
        if (tries == 100) {
            GlobalFree(block);
            return 0;
        }
        Sleep(20);
    }
    EmptyClipboard();
    SetClipboardData(CF_TEXT, block);
    CloseClipboard();
    return 1;
}

#endif
