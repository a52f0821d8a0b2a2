#include "replies/imap_session.h"

#include <algorithm>
#include <limits>
#include <set>
#include <stdexcept>

#include "base/scope_guard.h"
#include "mail/mail_text.h"
#include "mail/smtp_dialogue.h"

namespace {

// UIDs per FETCH command: the command line stays short whatever the UIDs.
constexpr std::size_t kSizeBatch = 500;
constexpr std::size_t kBodyBatch = 50;

std::string StatusLine(const ImapResponse& response)
{
    std::string line;
    if (!response.code.empty())
        line = "[" + response.code + (response.codeText.empty() ? "" : " " + response.codeText) + "] ";
    return line + response.text;
}

}  // namespace

void ImapChannel::StartTls(const std::string&)
{
    throw ESocketError("This connection cannot use TLS");
}

ImapSession::ImapSession(ImapChannel& channel, ImapAccount account, ImapLimits limits)
    : channel_(channel), account_(std::move(account)), reader_(channel, limits)
{
    reader_.SetTranscript([&channel](const std::string& line) { channel.LogReceived(line); });
}

bool ImapSession::Offers(std::string_view capability) const
{
    return std::find(capabilities_.begin(), capabilities_.end(), capability) != capabilities_.end();
}

// --- commands and answers ------------------------------------------------------------

void ImapSession::SendPart(const ImapCommand& command, std::size_t part)
{
    if (!command.secret)
        channel_.SendLine(command.parts[part]);
    else
        channel_.SendSecretLine(command.parts[part], part == 0 ? command.logged : "(hidden)");
}

void ImapSession::NoteCapabilities(const ImapResponse& response)
{
    std::vector<std::string> names = ImapCapabilities(response);
    if (!names.empty()) capabilities_ = std::move(names);
}

void ImapSession::TakeUntagged(ImapResponse& response, const Untagged& untagged)
{
    NoteCapabilities(response);
    if (response.name == "BYE") {
        if (!loggingOut_) throw EImapError("The mail server ended the session: " + StatusLine(response));
        byeSeen_ = true;
    }
    if (untagged) untagged(response);
}

ImapResponse ImapSession::Run(const ImapCommand& command, const std::string& what, const Untagged& untagged)
{
    SendPart(command, 0);
    std::size_t next = 1;
    for (;;) {
        ImapResponse response = reader_.Read();
        if (response.kind == ImapResponse::Kind::Continuation) {
            if (next >= command.parts.size())
                throw EImapResponseError("The mail server asked for more of a command than it holds");
            SendPart(command, next++);
        } else if (response.kind == ImapResponse::Kind::Untagged) {
            TakeUntagged(response, untagged);
        } else {
            if (response.tag != command.tag)
                throw EImapResponseError("The mail server answered a command that was not sent");
            NoteCapabilities(response);
            if (response.name != "OK") throw EImapError(what + " was refused: " + StatusLine(response));
            return response;
        }
    }
}

// --- opening ------------------------------------------------------------------------------

void ImapSession::Open()
{
    if (account_.Security == ImapSecurity::Tls) channel_.StartTls(account_.Host);
    Greeting();
    if (capabilities_.empty()) Run(commands_.Capability(), "CAPABILITY");
    if (!channel_.Secure()) StartTls();
    if (!preauthenticated_) Login();
}

void ImapSession::Greeting()
{
    ImapResponse greeting;
    channel_.AwaitingGreeting(true);
    {
        const ScopeExit greeted([this] { channel_.AwaitingGreeting(false); });
        try {
            greeting = reader_.Read();
        } catch (const ETimedOutError&) {
            throw EImapError("The mail server sent no greeting");
        }
    }
    if (greeting.kind != ImapResponse::Kind::Untagged || !greeting.IsStatus())
        throw EImapResponseError("The mail server did not greet");
    if (greeting.name == "BYE") throw EImapError("The mail server refused the connection: " + StatusLine(greeting));
    if (greeting.name != "OK" && greeting.name != "PREAUTH")
        throw EImapResponseError("The mail server greeted with " + greeting.name);
    preauthenticated_ = greeting.name == "PREAUTH";
    NoteCapabilities(greeting);
}

void ImapSession::StartTls()
{
    if (preauthenticated_) throw EImapError("The mail server opened the mailbox without TLS: it is not read unencrypted");
    if (!Offers("STARTTLS"))
        throw EImapError("The server does not offer STARTTLS: the password is not sent unencrypted");
    Run(commands_.StartTls(), "STARTTLS");
    // Bytes that came before TLS would pass as sent under it.
    if (reader_.Buffered()) throw EImapResponseError("The mail server sent more than its answer to STARTTLS");
    channel_.StartTls(account_.Host);
    // What the server said before TLS cannot be trusted: ask again.
    capabilities_.clear();
    Run(commands_.Capability(), "CAPABILITY");
}

void ImapSession::Login()
{
    if (!channel_.Secure()) throw EImapError("A login is sent only over TLS");
    ImapCommand command;
    try {
        if (Offers("AUTH=PLAIN"))
            command = commands_.AuthenticatePlain(account_.UserName, account_.Password, Offers("SASL-IR"));
        else if (!Offers("LOGINDISABLED"))
            command = commands_.Login(account_.UserName, account_.Password);
        else
            throw EImapError("The mail server offers no login that Quillo knows (PLAIN or LOGIN)");
    } catch (const std::invalid_argument&) {
        throw EImapError("The user name or the password holds a line break");
    }
    Run(command, "The login");
}

// --- the mailbox ----------------------------------------------------------------------------

ImapMailboxState ImapSession::ExamineInbox() { return Examine("INBOX"); }

ImapMailboxState ImapSession::Examine(const std::string& mailbox)
{
    ImapCommand command;
    try {
        command = mailbox == "INBOX" ? commands_.ExamineInbox() : commands_.Examine(mailbox);
    } catch (const std::invalid_argument&) {
        throw EImapError("The mail server named a mailbox that cannot be opened");
    }
    ImapMailboxState state;
    Run(command, "EXAMINE " + mailbox, [&state](ImapResponse& response) {
        if (response.name == "EXISTS" && response.number) state.exists = *response.number;
        if (response.name == "OK" && response.code == "UIDVALIDITY") {
            const auto value = ImapNumber(response.codeText, std::numeric_limits<std::uint32_t>::max());
            if (value) state.uidValidity = static_cast<std::uint32_t>(*value);
        }
    });
    if (state.uidValidity == 0) throw EImapError("The mail server gave no UIDVALIDITY for " + mailbox);
    return state;
}

std::string ImapSession::FindJunkMailbox()
{
    std::string marked, named;
    Run(commands_.ListAll(), "LIST", [&](ImapResponse& response) {
        if (response.name != "LIST" || response.values.size() < 3 || !marked.empty()) return;
        const ImapValue& attributes = response.values[0];
        const ImapValue& name = response.values[2];
        if (attributes.kind != ImapValue::Kind::List || (!name.IsText() && name.kind != ImapValue::Kind::String))
            return;
        for (const ImapValue& attribute : attributes.items)
            if (attribute.IsText() && mstext::Upper(attribute.text) == "\\JUNK") marked = name.text;
        const std::string upper = mstext::Upper(name.text);
        if (named.empty() && (upper == "JUNK" || upper == "SPAM" || upper == "JUNK E-MAIL")) named = name.text;
    });
    return marked.empty() ? named : marked;
}

std::vector<std::uint32_t> ImapSession::SearchFrom(const std::vector<std::string>& addresses, const ImapDate& since,
                                                   bool* capped)
{
    ImapCommand command;
    try {
        command = commands_.SearchFrom(addresses, since);
    } catch (const std::invalid_argument& e) {
        throw EImapError(std::string("The search cannot be made: ") + e.what());
    }
    std::set<std::uint32_t> uids;
    bool over = false;
    Run(command, "The search", [&uids, &over](ImapResponse& response) {
        if (response.name != "SEARCH") return;
        for (const ImapValue& value : response.values) {
            const auto uid = value.IsText() ? ImapNumber(value.text, std::numeric_limits<std::uint32_t>::max())
                                            : std::nullopt;
            if (!uid || *uid == 0) continue;
            uids.insert(static_cast<std::uint32_t>(*uid));
            // However many lines the answer has, the oldest go first.
            if (uids.size() > kMostFound) {
                uids.erase(uids.begin());
                over = true;
            }
        }
    });
    if (capped) *capped = over;
    return {uids.begin(), uids.end()};
}

std::vector<std::uint32_t> ImapSession::FetchSummaries(const std::vector<std::uint32_t>& uids,
                                                       std::uint64_t maxBytes, const HeaderJudge& judge,
                                                       const SizeHandler& tooLarge, std::uint64_t& wantedBytes)
{
    std::vector<std::uint32_t> wanted;
    for (const UidSet& batch : UidSet::Batches(uids, kSizeBatch)) {
        std::set<std::uint32_t> seen;
        Run(commands_.FetchSummaries(batch), "FETCH", [&](ImapResponse& response) {
            if (response.name != "FETCH") return;
            const ImapFetchData data = TakeFetchData(response);
            // A mail deleted meanwhile has no answer; one not asked for is left alone.
            if (!data.uid || !data.size || !batch.Contains(*data.uid) || !seen.insert(*data.uid).second) return;
            if (*data.size > maxBytes) {
                if (tooLarge) tooLarge(*data.uid, *data.size);
            } else if (!judge || judge(*data.uid, data.header.value_or("")) == MailVerdict::Fetch) {
                wanted.push_back(*data.uid);
                wantedBytes += *data.size;
            }
        });
    }
    return wanted;
}

void ImapSession::ExtendDeadline(std::chrono::seconds seconds)
{
    const auto deadline = reader_.Deadline();
    if (deadline != std::chrono::steady_clock::time_point::max()) reader_.SetDeadline(deadline + seconds);
}

void ImapSession::FetchMails(const std::vector<std::uint32_t>& uids, std::uint64_t maxBytes, const HeaderJudge& judge,
                             const MailHandler& mail, const SizeHandler& tooLarge, std::uint64_t slowBytesPerSecond)
{
    std::uint64_t wantedBytes = 0;
    const std::vector<std::uint32_t> wanted = FetchSummaries(uids, maxBytes, judge, tooLarge, wantedBytes);
    // The mails' own time on a slow link comes on top of the deadline.
    if (slowBytesPerSecond > 0)
        ExtendDeadline(std::chrono::seconds(static_cast<std::int64_t>(wantedBytes / slowBytesPerSecond)));
    // A mail may be larger than its announced size, never larger than the cap.
    const ScopeExit restore([this, cap = reader_.Limits().maxLiteral] { reader_.Limits().maxLiteral = cap; });
    reader_.Limits().maxLiteral = maxBytes;
    for (const UidSet& batch : UidSet::Batches(wanted, kBodyBatch)) {
        std::set<std::uint32_t> handed;
        Run(commands_.FetchBodies(batch), "FETCH", [&](ImapResponse& response) {
            if (response.name != "FETCH") return;
            ImapFetchData data = TakeFetchData(response);
            if (!data.uid || !data.body || !batch.Contains(*data.uid) || !handed.insert(*data.uid).second) return;
            if (mail) mail(*data.uid, std::move(*data.body));
        });
    }
}

void ImapSession::Logout()
{
    loggingOut_ = true;
    try {
        Run(commands_.Logout(), "LOGOUT");
    } catch (const std::runtime_error&) {
        // After its BYE the server has said all it will: some close at once,
        // some never answer LOGOUT.
        if (!byeSeen_) throw;
    }
}

// --- one check --------------------------------------------------------------------------------

namespace {

// Looks for the senders' mails in the examined mailbox and fetches the new
// ones: the mails fetched.
std::size_t CheckMailbox(ImapSession& session, const ImapCheck& check, const std::string& key,
                         const ImapMailboxState& box, UidSet& handled, ImapCheckResult& result)
{
    if (check.OnMailbox) check.OnMailbox(key, box.uidValidity);
    std::vector<std::uint32_t> fresh;
    if (box.exists > 0 && !check.Senders.empty()) {
        bool capped = false;
        const std::vector<std::uint32_t> found = session.SearchFrom(check.Senders, check.Since, &capped);
        result.found += found.size();
        result.capped = result.capped || capped;
        std::copy_if(found.begin(), found.end(), std::back_inserter(fresh),
                     [&handled](std::uint32_t uid) { return !handled.Contains(uid); });
    }
    if (check.OnFetching) check.OnFetching(fresh.size());
    std::size_t fetched = 0;
    session.FetchMails(
        fresh, check.MaxMailBytes,
        [&](std::uint32_t uid, const std::string& header) {
            const MailVerdict verdict = check.OnHeader ? check.OnHeader(uid, header) : MailVerdict::Fetch;
            if (verdict == MailVerdict::Skip) {
                handled.Add(uid);
                ++result.skipped;
            }
            return verdict;
        },
        [&](std::uint32_t uid, std::string mail) {
            if (check.OnMail) check.OnMail(uid, std::move(mail));
            handled.Add(uid);
            ++fetched;
        },
        [&](std::uint32_t uid, std::uint64_t size) {
            if (check.OnTooLarge) check.OnTooLarge(uid, size);
            handled.Add(uid);
            ++result.tooLarge;
        },
        check.SlowBytesPerSecond);
    result.fetched += fetched;
    return fetched;
}

}  // namespace

ImapCheckResult CheckInbox(ImapSession& session, const ImapCheck& check, HandledUids& store)
{
    ImapCheckResult result;
    session.SetDeadline(check.Deadline);
    session.Open();
    const ImapMailboxState inbox = session.ExamineInbox();
    CheckMailbox(session, check, check.MailboxKey, inbox, store.Mailbox(check.MailboxKey, inbox.uidValidity), result);
    if (check.LookInJunk && !check.Senders.empty()) {
        const std::string junk = session.FindJunkMailbox();
        if (!junk.empty() && junk != "INBOX") {
            const ImapMailboxState box = session.Examine(junk);
            // The store's key names the junk mailbox beside the inbox's.
            std::string key = check.MailboxKey + " JUNK " + junk;
            try {
                UidSet& handled = store.Mailbox(key, box.uidValidity);
                result.junkKey = std::move(key);
                result.fetchedFromJunk = CheckMailbox(session, check, result.junkKey, box, handled, result);
            } catch (const std::invalid_argument&) {
                // A name the store cannot hold: the junk mailbox is not read.
            }
        }
    }
    session.Logout();
    return result;
}
