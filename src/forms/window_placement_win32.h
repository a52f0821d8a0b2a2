// Placing a window on the free part of the screen.
#pragma once

#include <windows.h>

// Places the window at the given fractions of the free screen space, each
// rounded to the nearest pixel; 0.5, 0.5 centres it.
void PlaceForm(HWND window, double fx, double fy);
