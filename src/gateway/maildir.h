// Working through the new mails of a Maildir: each mail in new/ is handled
// and moved to cur/ only once its replies were accepted, so a crash or a
// refused send leaves it in new/ for the next run. One mail's failure
// never stops the others.
#pragma once

#include "gateway/gateway.h"

#include <functional>
#include <string>

struct MaildirReport {
    int Answered = 0;
    int Ignored = 0;
    int Failed = 0;  // left in new/
};

using LogFunction = std::function<void(const std::string& line)>;

// Handles every regular file in DIR/new, in the order they arrived (the
// time they were written, then the name). Throws only when
// DIR/new cannot be read.
MaildirReport ProcessMaildir(const std::string& dir, RequestHandler& handler, const LogFunction& log);
