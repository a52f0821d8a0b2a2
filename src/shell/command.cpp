/*
 * Joins each parameter after the program name with nothing between: /s /p gives "/s/p".
 */
#include "shell/command.h"

#include <cstdlib>

std::string CommandLineText()
{
    std::string text;
    for (int i = 1; i < __argc; ++i) text += __argv[i];
    return text;
}
