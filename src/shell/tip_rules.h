// The tips file and the walk through its tips, free of the user interface.
#pragma once

#include <string>
#include <vector>

// One line of the tips file: a help context, a comma, the tip. Raises when
// the part before the first comma is not a number; `text` is set first.
void ParseTipLine(const std::string& line, int& helpContext, std::string& text);

// The tip after / before `current` among `count` tips, wrapping around. A
// negative current tip counts as 0, and so does one past the last before
// Previous; Next from the last or beyond gives 0.
int NextTipNumber(int current, int count);
int PreviousTipNumber(int current, int count);
