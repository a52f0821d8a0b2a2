/*
 * Keeps the progress window near the cursor but away from the screen edges, moves a notice above
 * or below a just-pressed control it would cover, and shortens the URL for the label.
 */
#include "requests/progress_rules.h"

#include <algorithm>

Point ProgressWindowOrigin(Point cursor, int width, int height, int screenWidth, int screenHeight)
{
    constexpr int margin = 50;
    Point p = cursor;
    // The bottom and right clamps run last and win on a small screen: with height 100 on a
    // 768-pixel screen, cursor y 30 becomes 150, and cursor y 700 becomes 618.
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
    // Rectangles that only touch at an edge do not count as hiding the control.
    const bool hides = p.x < pressed.right && pressed.left < p.x + width && p.y < pressed.bottom &&
                       pressed.top < p.y + height;
    if (!hides) return p;
    if (pressed.bottom + gap + height <= screenHeight - margin) return {p.x, pressed.bottom + gap};
    if (pressed.top - gap - height >= margin) return {p.x, pressed.top - gap - height};
    return p;
}

std::string ProgressUrlLabel(const std::string& url)
{
    // A 40-character URL gives "..." and its characters 11 to 39; a URL of 29 characters or fewer
    // is kept whole after "...".
    return "..." + (url.size() > 29 ? url.substr(url.size() - 29) : url);
}
