/* Finding the program's controls from another process, by their ids: the
   window drivers of the end-to-end tests share it. */
#ifndef QUILLO_FIND_CONTROL_H
#define QUILLO_FIND_CONTROL_H

#include <windows.h>

struct Search {
    int id;
    HWND found;
};

static BOOL CALLBACK MatchId(HWND hwnd, LPARAM param)
{
    struct Search* s = (struct Search*)param;
    if (GetDlgCtrlID(hwnd) != s->id) return TRUE;
    s->found = hwnd;
    return FALSE;
}

/* The control with the id anywhere below `top` (pages included). */
static HWND Descendant(HWND top, int id)
{
    struct Search s = {id, NULL};
    EnumChildWindows(top, MatchId, (LPARAM)&s);
    return s.found;
}

#endif
