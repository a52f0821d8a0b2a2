/*
 * Moves a window without resizing it to the given fractions of the screen space it leaves free: a
 * 1920-pixel screen, 800-pixel window and 0.5 give a left edge of 560.
 */
#include "forms/window_placement_win32.h"

#include <cmath>

void PlaceForm(HWND window, double fx, double fy)
{
    RECT r;
    GetWindowRect(window, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    const int left = static_cast<int>(std::lround((GetSystemMetrics(SM_CXSCREEN) - w) * fx));
    const int top = static_cast<int>(std::lround((GetSystemMetrics(SM_CYSCREEN) - h) * fy));
    SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
