// What the program was started with: its parameters and its own path.
#pragma once

#include <string>

// All command-line parameters after the program name, joined with nothing
// between them.
std::string CommandLineText();

// The full path of the running executable.
std::string ExecutablePath();
