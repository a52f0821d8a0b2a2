// The IMAP client component: one check of the mailbox for replies over the
// socket component (its time-out, cancel, events, session log and TLS),
// the dialogue being the portable ImapSession's.
#pragma once

#include "mail/mail_base_win32.h"
#include "replies/handled_uids.h"
#include "replies/imap_session.h"

class TmsIMAP : public TmsMailBase {
public:
    // The security and login; Account.Host is taken from Server.
    ImapAccount Account;
    ImapLimits Limits;

    // Connects, checks the inbox for the replies `check` describes, logs
    // out and closes, in every case.
    ImapCheckResult CheckReplies(const ImapCheck& check, HandledUids& store);

protected:
    void Login() override;
};
