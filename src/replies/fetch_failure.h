// What a failed fetch tells the user: what happened, without a stray
// capital after the colon, and the next step, which names the setting to
// look at under My Details, Advanced....
#pragma once

#include <string>

#include "replies/incoming_mail_settings.h"

// The next step after `failure` on the way to the mailbox set up as `mail`.
std::string FetchFailureStep(const std::string& failure, const IncomingMailSettings& mail);

// "The replies could not be fetched: the server's certificate is refused:
// ... ." followed by `step` (none when empty).
std::string FetchFailureText(const std::string& failure, const std::string& step);
