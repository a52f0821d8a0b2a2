// The IMAP commands the client says, each with its own tag ("a1", "a2",
// ...). Strings from the settings (user name, password, sender addresses)
// go out quoted, or as literals when they hold 8-bit bytes; CR, LF and NUL
// are refused, so no string can end a command and start another.
//
// The commands are the same in IMAP4rev1 and IMAP4rev2, so a server that
// offers IMAP4rev2 is spoken to in the rev1 form it also takes: ENABLE
// IMAP4rev2 would only change the answers (ESEARCH for SEARCH), not what is
// asked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "replies/handled_uids.h"

// A command as it goes out. Each of `parts` is sent as one line, and the
// server's "+" is awaited before each part after the first: a part that
// ends with a literal's announcement "{n}" is followed by one that begins
// with the literal's bytes, AUTHENTICATE by the answer to the server's question.
struct ImapCommand {
    std::string tag;
    std::vector<std::string> parts;
    bool secret = false;   // a login: the session log shows `logged`
    std::string logged;
};

struct ImapDate {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..31
};
// "12-Dec-2026"; raises std::invalid_argument for a date out of range.
std::string ImapDateText(const ImapDate& date);

// The header fields a check reads of each mail before its text.
inline constexpr const char* kReplyFields = "FROM MESSAGE-ID IN-REPLY-TO REFERENCES";

class ImapCommands {
public:
    // Appended, not concatenated: the cross compiler's optimiser warns of an
    // overlapping copy in "a" + std::to_string(...) that cannot happen.
    std::string NextTag() { return std::string("a").append(std::to_string(++count_)); }

    ImapCommand Capability() { return Simple("CAPABILITY"); }
    ImapCommand StartTls() { return Simple("STARTTLS"); }
    ImapCommand Login(const std::string& user, const std::string& password);
    // AUTHENTICATE PLAIN; the answer goes with the command when the server
    // takes an initial response (SASL-IR), else after its "+".
    ImapCommand AuthenticatePlain(const std::string& user, const std::string& password, bool initialResponse);
    ImapCommand ExamineInbox() { return Simple("EXAMINE INBOX"); }
    // EXAMINE of a mailbox the server named; raises std::invalid_argument
    // for a name with CR, LF or NUL.
    ImapCommand Examine(const std::string& mailbox);
    // Every mailbox, with its attributes ("\Junk" among them where the
    // server marks its special mailboxes).
    ImapCommand ListAll() { return Simple("LIST \"\" \"*\""); }
    // UID SEARCH SINCE date, then FROM each address, joined by OR:
    // "SINCE 1-Feb-2026 OR OR FROM "a" FROM "b" FROM "c"". Raises
    // std::invalid_argument without addresses.
    ImapCommand SearchFrom(const std::vector<std::string>& addresses, const ImapDate& since);
    // The sizes of the mails of `uids` and the header fields that tell a
    // reply (kReplyFields), then their texts (left unread on the server).
    ImapCommand FetchSummaries(const UidSet& uids)
    {
        return Simple("UID FETCH " + uids.Text() + " (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (" +
                      std::string(kReplyFields) + ")])");
    }
    ImapCommand FetchBodies(const UidSet& uids) { return Simple("UID FETCH " + uids.Text() + " (UID BODY.PEEK[])"); }
    ImapCommand Logout() { return Simple("LOGOUT"); }
    // IDLE is ended by the line "DONE", which has no tag.
    ImapCommand Idle() { return Simple("IDLE"); }
    ImapCommand Noop() { return Simple("NOOP"); }
    ImapCommand CompressDeflate() { return Simple("COMPRESS DEFLATE"); }

private:
    ImapCommand Simple(const std::string& text);

    unsigned count_ = 0;
};

// Appends `text` to a command as an IMAP string: quoted with its '"' and '\'
// escaped, or as a literal when it holds 8-bit bytes. Raises
// std::invalid_argument for CR, LF or NUL.
void AppendImapString(ImapCommand& command, const std::string& text);
