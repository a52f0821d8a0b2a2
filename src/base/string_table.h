// Texts of the program's string table by number, and the names of the
// program's own texts.
#pragma once

#include <string>

enum StringId : int {
#define QUILLO_WINSOCK_TEXT(id, text)
#define QUILLO_STRING(name, id, text) name = id,
#include "strings.inc"
#undef QUILLO_STRING
#undef QUILLO_WINSOCK_TEXT
};

// The text of string `id` (a StringId or a Winsock error code), or empty
// when the table has none.
std::string LoadStr(int id);
