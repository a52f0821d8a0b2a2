// Decisions of the status windows, free of the user interface.
#pragma once

#include <string>
#include <vector>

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

// One line of the tips file: a help context, a comma, the tip. Raises when
// the part before the first comma is not a number; `text` is set first.
void ParseTipLine(const std::string& line, int& helpContext, std::string& text);

// The tip after / before `current` among `count` tips, wrapping around. A
// negative current tip counts as 0, and so does one past the last before
// Previous; Next from the last or beyond gives 0.
int NextTipNumber(int current, int count);
int PreviousTipNumber(int current, int count);
