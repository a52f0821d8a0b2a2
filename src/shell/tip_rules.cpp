/*
 * Parses lines of the tips file and steps through tip indices with wraparound, with no user
 * interface.
 */
#include "shell/tip_rules.h"

#include "base/text_util.h"

#include <stdexcept>

void ParseTipLine(const std::string& line, int& helpContext, std::string& text)
{
    const auto comma = line.find(',');
    text = comma == std::string::npos ? std::string() : line.substr(comma + 1);
    // Without a comma, substr takes the whole line as the number, since npos means up to the end.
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
    // Example: count 5 and current 4 give 0; with count 0 the result is 0 for any current.
    return current < count - 1 ? current + 1 : 0;
}

int PreviousTipNumber(int current, int count)
{
    current = InRange(current, count);
    return current == 0 ? (count > 0 ? count - 1 : 0) : current - 1;
}
