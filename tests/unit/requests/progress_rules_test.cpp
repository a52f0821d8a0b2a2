/*
 * Tests the placement and label rules for the progress window. ProgressWindowOrigin keeps the
 * window at least 50 pixels from the right and bottom edges. NoticeOrigin moves a notice off the
 * box of the control just pressed when there is room. ProgressUrlLabel shows the tail of a URL
 * behind "...".
 */
#include "requests/progress_rules.h"

#include <gtest/gtest.h>

TEST(ProgressWindow, StaysFiftyPixelsFromTheEdges)
{
    const int w = 236, h = 39, sw = 1024, sh = 768;
    struct Case { Point cursor; Point want; };
    const Case cases[] = {
        {{0, 0}, {w + 50, h + 50}},
        {{1023, 0}, {sw - w - 50, h + 50}},
        {{0, 767}, {w + 50, sh - h - 50}},
        {{1023, 767}, {sw - w - 50, sh - h - 50}},
        {{500, 400}, {500, 400}},
    };
    for (const auto& c : cases) {
        const Point p = ProgressWindowOrigin(c.cursor, w, h, sw, sh);
        EXPECT_EQ(p.x, c.want.x) << c.cursor.x << "," << c.cursor.y;
        EXPECT_EQ(p.y, c.want.y) << c.cursor.x << "," << c.cursor.y;
        EXPECT_LE(p.x + w, sw - 50);
        EXPECT_LE(p.y + h, sh - 50);
    }
}

// A notice after a click does not hide the button clicked.
TEST(ProgressWindow, ANoticeLeavesThePressedControlInSight)
{
    const int w = 200, h = 40, sw = 1024, sh = 768;
    const struct {
        const char* what;
        Point cursor;
        Box pressed;
        Point want;
    } cases[] = {
        {"below the button", {300, 300}, {250, 290, 350, 315}, {300, 319}},
        {"above a button near the screen's foot", {300, 690}, {250, 680, 350, 705}, {300, 636}},
        {"where the progress window goes when it hides nothing", {300, 300}, {100, 100, 150, 120}, {300, 300}},
        {"where the progress window goes when nothing has room", {300, 300}, {0, 60, 1024, 700}, {300, 300}},
    };
    // The numbers show a four-pixel gap. Below the box the notice's top is 315 + 4 = 319. Near the
    // screen's foot it goes above the box at 680 - 40 - 4 = 636. When the box is elsewhere, or too
    // large to leave room on either side, the cursor point is kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Point p = NoticeOrigin(c.cursor, c.pressed, w, h, sw, sh);
        EXPECT_EQ(p.x, c.want.x);
        EXPECT_EQ(p.y, c.want.y);
    }
}

TEST(ProgressWindow, LabelShowsTheUrlTail)
{
    // A short URL still gets the "..." prefix. The long one keeps only its last 29 characters,
    // giving a 32-character label.
    EXPECT_EQ(ProgressUrlLabel("http://a/"), "...http://a/");
    EXPECT_EQ(ProgressUrlLabel("http://www.example.org/a/long/path/file.zip"),
              "...mple.org/a/long/path/file.zip");
}
