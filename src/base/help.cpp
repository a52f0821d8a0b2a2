/*
 * A table built from help_topics.inc through the QUILLO_HELP macro maps contexts to pages; a
 * lookup scans it in order.
 */
#include "base/help.h"

#include <algorithm>
#include <iterator>

namespace {

struct Topic {
    int context;
    const char* page;
    const char* anchor;
};

constexpr Topic kTopics[] = {
#define QUILLO_HELP(context, page, anchor) {context, page, anchor},
#include "base/help_topics.inc"
#undef QUILLO_HELP
};

}  // namespace

std::string HelpTarget(int context)
{
    const auto it = std::find_if(std::begin(kTopics), std::end(kTopics),
                                 [context](const Topic& t) { return t.context == context; });
    // An unknown context falls back to the table's first entry; an empty anchor adds no '#'.
    const Topic& topic = it == std::end(kTopics) ? kTopics[0] : *it;
    return std::string(topic.page) + (*topic.anchor ? std::string("#") + topic.anchor : "");
}
