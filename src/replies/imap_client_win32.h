// The IMAP client component: one check of the mailbox for replies over the
// socket component (its time-out, cancel, events, session log and TLS),
// the dialogue being the portable ImapSession's.
#pragma once

#include "mail/mail_base_win32.h"
#include "replies/handled_uids.h"
#include "replies/imap_session.h"

#include <functional>

class TmsIMAP : public TmsMailBase {
public:
    // The security and login; Account.Host is taken from Server.
    ImapAccount Account;
    ImapLimits Limits;

    // Connects, checks the inbox for the replies `check` describes (and
    // waits for more as `wait` says, when given), logs out and closes, in
    // every case.
    ImapCheckResult CheckReplies(const ImapCheck& check, HandledUids& store, const ImapReplyWait* wait = nullptr);
    // Connects, logs in, examines the inbox, logs out and closes: whether
    // the mailbox can be read, without reading any mail.
    void CheckMailbox();

protected:
    void Login() override;

private:
    // Connects, runs `work` on a session over the connection and closes,
    // whatever happens.
    void InSession(const std::function<void(ImapSession&)>& work);
};
