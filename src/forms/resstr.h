// Texts of the program's string table by number.
#pragma once

#include <string>

// The text of string `id`, or empty when the table has none.
std::string LoadStr(int id);
