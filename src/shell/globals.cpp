/*
 * Start-up defaults: not silent, no ticks counted, tips shown from tip 0.
 */
#include "shell/globals.h"

bool SilentStart = false;
bool ShowOnFirstTick = false;
int TickCount = 0;

int TipNumber = 0;
bool TipEnabled = true;
