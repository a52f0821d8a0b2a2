// Opening the help: the page of a context, from the help folder beside the
// program, in the user's browser through the shell.
#pragma once

#include <functional>
#include <string>

// Opens the page for the context; a missing page or a refused open says so.
void OpenHelp(int context);

// The file address of a page in the help folder, with its anchor.
std::string HelpAddress(const std::string& folder, const std::string& target);

// What opens an address; tests put a stand-in here. True when it opened.
std::function<bool(const std::string& address)>& HelpOpener();
