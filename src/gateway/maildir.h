// Working through the new mails of a Maildir: each mail in new/ is claimed
// (so that overlapping runs never work on the same mail), handled, and
// moved to cur/ once it is done: answered, ignored, or refused for good by
// the relay. A mail whose reply was refused for now goes back to new/ for
// the next run; so does, after a while, one claimed by a run that died.
// Several mails are worked on at once, so one slow fetch holds up no other.
#pragma once

#include "gateway/gateway.h"

#include <functional>
#include <string>

struct MaildirReport {
    int Answered = 0;
    int Ignored = 0;
    int Refused = 0;  // refused by the relay for good, moved to cur/
    int Failed = 0;   // left in new/
};

using LogFunction = std::function<void(const std::string& line)>;

// Handles every regular file in DIR/new, started in the order they arrived
// (the time they were written, then the name), on up to the handler's
// Workers threads. Throws only when DIR/new cannot be read. `log` is called
// from one thread at a time.
MaildirReport ProcessMaildir(const std::string& dir, RequestHandler& handler, const LogFunction& log);

// Where a Maildir's state folder is when the configuration names none:
// beside it, "DIR.quillo-state".
std::string DefaultStateFolder(const std::string& maildir);
