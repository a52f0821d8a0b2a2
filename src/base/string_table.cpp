/*
 * Builds one table of id and text pairs from strings.inc, Winsock texts and the program's own
 * alike, and looks a text up by binary search. The lookup is only right if the entries appear in
 * ascending id order.
 */
#include "base/string_table.h"

#include <algorithm>
#include <iterator>

namespace {

struct Entry {
    int id;
    const char* text;
};

constexpr Entry kTable[] = {
#define QUILLO_WINSOCK_TEXT(id, text) {id, text},
#define QUILLO_STRING(name, id, text) {id, text},
#include "strings.inc"
#undef QUILLO_STRING
#undef QUILLO_WINSOCK_TEXT
};

}  // namespace

std::string LoadStr(int id)
{
    // lower_bound finds the first entry whose id is not below `id`; an absent id lands on a larger
    // one or the end, and the check below turns either into an empty text.
    const auto it = std::lower_bound(std::begin(kTable), std::end(kTable), id,
                                     [](const Entry& e, int v) { return e.id < v; });
    if (it == std::end(kTable) || it->id != id) return {};
    return it->text;
}
