// A line brought up for one piece of work and let go when it ends: when no
// connection is up and an entry is named, the dial-up component dials it,
// and hangs up what it dialled once the work is over, telling how long the
// line was up. A line that was up before is left as it is.
#pragma once

#include <chrono>
#include <functional>
#include <string>

class TagRas;

class LineSession {
public:
    using Log = std::function<void(const std::string& line)>;
    // Dials `entry` when no connection is up (an empty one: never). A
    // failed dial raises, as the component's Dial does.
    LineSession(TagRas& ras, const std::string& entry, Log log);
    ~LineSession();
    LineSession(const LineSession&) = delete;
    LineSession& operator=(const LineSession&) = delete;

    // The line was dialled here.
    bool Dialled() const { return dialled_; }

private:
    TagRas& ras_;
    std::string entry_;
    Log log_;
    bool dialled_ = false;
    std::chrono::steady_clock::time_point up_{};
};
