// Where the progress window and a brief notice go, and what the window's
// label shows: decisions free of the user interface.
#pragma once

#include <string>

struct Point {
    int x;
    int y;
};

// Where the progress window goes: at the cursor, but never closer than 50
// pixels to any screen edge.
Point ProgressWindowOrigin(Point cursor, int width, int height, int screenWidth, int screenHeight);

struct Box {
    int left, top, right, bottom;
};

// Where a brief notice goes: where the progress window would, unless it
// would hide `pressed` (the control under the cursor, just pressed): then
// right below it, or right above it where there is no room below.
Point NoticeOrigin(Point cursor, Box pressed, int width, int height, int screenWidth, int screenHeight);

// The progress window's label during a send: "..." and the URL's last 29
// characters.
std::string ProgressUrlLabel(const std::string& url);
