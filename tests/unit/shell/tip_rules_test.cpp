/*
 * Checks splitting a tip line into a help number and text, and moving to the next or previous tip
 * with wrap-around.
 */
#include "shell/tip_rules.h"

#include <gtest/gtest.h>

TEST(Tips, LinesSplitAtTheFirstComma)
{
    int help = -1;
    std::string text;
    // Only the first comma splits the line; later commas and spaces stay in the text.
    ParseTipLine("12,a, b", help, text);
    EXPECT_EQ(help, 12);
    EXPECT_EQ(text, "a, b");
    ParseTipLine("0,Plain", help, text);
    EXPECT_EQ(help, 0);
    EXPECT_EQ(text, "Plain");
    // A non-numeric help number throws, but the text has already been set, as the next expectation
    // shows.
    EXPECT_THROW(ParseTipLine("x,shown anyway", help, text), std::invalid_argument);
    EXPECT_EQ(text, "shown anyway");
}

TEST(Tips, NextAndPreviousWrap)
{
    EXPECT_EQ(NextTipNumber(0, 5), 1);
    EXPECT_EQ(NextTipNumber(4, 5), 0);
    EXPECT_EQ(PreviousTipNumber(0, 5), 4);
    EXPECT_EQ(PreviousTipNumber(3, 5), 2);
    // A negative current tip counts as 0. A too-large one gives 0 next and 4 previous, and a count
    // of 0 always gives 0.
    EXPECT_EQ(NextTipNumber(-3, 5), 1) << "out of range counts as 0";
    EXPECT_EQ(NextTipNumber(9, 5), 0);
    EXPECT_EQ(PreviousTipNumber(9, 5), 4);
    EXPECT_EQ(PreviousTipNumber(-1, 5), 4);
    EXPECT_EQ(NextTipNumber(0, 0), 0);
    EXPECT_EQ(PreviousTipNumber(0, 0), 0);
}
