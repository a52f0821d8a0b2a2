// Program-wide flags of the frame, and the in-memory copies of its
// settings. Everything runs on the one user-interface thread, so plain
// variables serve. The request pipeline's own are in request_state.h.
#pragma once

#include "requests/request_state.h"

// Start-up and diagnostics.
extern bool SilentStart;      // "/s": no tip of the day at start-up
extern bool ShowOnFirstTick;  // "/p": show the main window at the first tick it is hidden
extern int TickCount;         // timer ticks since start or the last daily cycle

// The tip of the day, as loaded from the settings file.
extern int TipNumber;
extern bool TipEnabled;
