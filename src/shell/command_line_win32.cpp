/*
 * Reads the start parameters from the C runtime's argument array and the executable's full path
 * from the system.
 */
#include "shell/command_line_win32.h"

#include <cstdlib>
#include <windows.h>

std::string CommandLineText()
{
    std::string text;
    for (int i = 1; i < __argc; ++i) text += __argv[i];
    return text;
}

std::string ExecutablePath()
{
    // Twice MAX_PATH characters; the buffer starts empty.
    char path[MAX_PATH * 2] = "";
    GetModuleFileNameA(nullptr, path, sizeof path);
    return path;
}
