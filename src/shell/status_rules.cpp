/*
 * Holds the placement and tip-number rules for the status windows, with no user interface.
 * ProgressWindowOrigin clamps the cursor position inside the screen, keeping a margin.
 * NoticeOrigin starts from that position and moves a notice off the control that was pressed. The
 * tip helpers parse lines of the tips file and step through tip indices, wrapping around.
 */
#include "shell/status_rules.h"

#include "base/text_util.h"

#include <stdexcept>

Point ProgressWindowOrigin(Point cursor, int width, int height, int screenWidth, int screenHeight)
{
    constexpr int margin = 50;
    Point p = cursor;
    // Lower bounds come first, so on a screen too small for both margins the upper bounds win.
    // Example: width 236, screen 1920 and cursor x 10 give x 286.
    if (p.y < height + margin) p.y = height + margin;
    if (p.x < width + margin) p.x = width + margin;
    if (p.y + height > screenHeight - margin) p.y = screenHeight - height - margin;
    if (p.x + width > screenWidth - margin) p.x = screenWidth - width - margin;
    return p;
}

Point NoticeOrigin(Point cursor, Box pressed, int width, int height, int screenWidth, int screenHeight)
{
    constexpr int margin = 50, gap = 4;
    const Point p = ProgressWindowOrigin(cursor, width, height, screenWidth, screenHeight);
    // An overlap test on rectangles whose right and bottom edges are exclusive.
    const bool hides = p.x < pressed.right && pressed.left < p.x + width && p.y < pressed.bottom &&
                       pressed.top < p.y + height;
    if (!hides) return p;
    if (pressed.bottom + gap + height <= screenHeight - margin) return {p.x, pressed.bottom + gap};
    if (pressed.top - gap - height >= margin) return {p.x, pressed.top - gap - height};
    return p;
}

std::string ProgressUrlLabel(const std::string& url)
{
    // Example: a URL of 40 characters becomes "..." followed by its last 29 characters.
    return "..." + (url.size() > 29 ? url.substr(url.size() - 29) : url);
}

void ParseTipLine(const std::string& line, int& helpContext, std::string& text)
{
    const auto comma = line.find(',');
    text = comma == std::string::npos ? std::string() : line.substr(comma + 1);
    const std::string number = line.substr(0, comma);
    if (!TryStrToInt(number, helpContext))
        throw std::invalid_argument("'" + number + "' is not a valid integer value");
}

namespace {

int InRange(int current, int count)
{
    return current < 0 || current >= count ? 0 : current;
}

}  // namespace

int NextTipNumber(int current, int count)
{
    if (current < 0) current = 0;
    return current < count - 1 ? current + 1 : 0;
}

int PreviousTipNumber(int current, int count)
{
    current = InRange(current, count);
    return current == 0 ? (count > 0 ? count - 1 : 0) : current - 1;
}
