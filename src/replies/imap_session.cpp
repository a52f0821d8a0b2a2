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

UidSet SetOf(const std::vector<std::uint32_t>& uids)
{
    UidSet set;
    for (const std::uint32_t uid : uids) set.Add(uid);
    return set;
}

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
    : channel_(channel), account_(std::move(account)), reader_(source_, limits)
{
    reader_.SetTranscript([&channel](const std::string& line) { channel.LogReceived(line); });
}

bool ImapSession::Offers(std::string_view capability) const
{
    return std::find(capabilities_.begin(), capabilities_.end(), capability) != capabilities_.end();
}

// --- commands and answers ------------------------------------------------------------

void ImapSession::SendText(const std::vector<std::string>& lines, const std::vector<std::string>& logged)
{
    if (!deflate_) {
        if (lines.size() == 1 && lines[0] == logged[0])
            channel_.SendLine(lines[0]);
        else if (lines.size() == 1)
            channel_.SendSecretLine(lines[0], logged[0]);
        else
            channel_.SendLines(lines, logged);
        return;
    }
    std::string text;
    for (const std::string& line : lines) text.append(line).append("\r\n");
    channel_.SendBytes(deflate_->Deflate(text));
    for (const std::string& line : logged) channel_.LogSent(line);
}

void ImapSession::SendPart(const ImapCommand& command, std::size_t part)
{
    const std::string& line = command.parts[part];
    SendText({line}, {!command.secret ? line : part == 0 ? command.logged : "(hidden)"});
}

void ImapSession::Send(const std::vector<const ImapCommand*>& commands)
{
    std::vector<std::string> lines, logged;
    for (const ImapCommand* command : commands) {
        lines.push_back(command->parts[0]);
        logged.push_back(command->secret ? command->logged : command->parts[0]);
    }
    SendText(lines, logged);
}

std::size_t ImapSession::SessionSource::Receive(char* buffer, std::size_t size)
{
    if (!raw_ && session_.inflating_) return session_.inflating_->Receive(buffer, size);
    if (session_.guard_) session_.AwaitBytes();
    return session_.channel_.Receive(buffer, size);
}

void ImapChannel::SendBytes(const std::string&)
{
    throw ESocketError("This connection cannot send compressed data");
}

void ImapSession::NoteCapabilities(const ImapResponse& response)
{
    std::vector<std::string> names = ImapCapabilities(response);
    if (!names.empty()) capabilities_ = std::move(names);
}

void ImapSession::TrackMailbox(const ImapResponse& response)
{
    if (!response.number) return;
    if (response.name == "EXISTS") mailbox_.exists = *response.number;
    if (response.name == "RECENT") mailbox_.recent = *response.number;
    if (response.name != "EXPUNGE") return;
    if (mailbox_.exists > 0) --mailbox_.exists;
    // A mail the last look saw went: one fewer seen, so a new one is not
    // taken for it.
    if (*response.number <= seen_ && seen_ > 0) --seen_;
}

void ImapSession::TakeUntagged(ImapResponse& response, const Untagged& untagged)
{
    NoteCapabilities(response);
    TrackMailbox(response);
    if (response.name == "BYE") {
        if (!loggingOut_) throw EImapError("The mail server ended the session: " + StatusLine(response));
    }
    if (untagged) untagged(response);
}

ImapResponse ImapSession::Run(const ImapCommand& command, const std::string& what, const Untagged& untagged)
{
    Send({&command});
    return Await(command, what, untagged);
}

void ImapSession::RunPipelined(std::vector<Step> steps, bool withAfterFetch)
{
    if (withAfterFetch && afterFetch_) {
        std::vector<Step> after = afterFetch_();
        afterFetch_ = nullptr;
        std::move(after.begin(), after.end(), std::back_inserter(steps));
    }
    // A command of several lines awaits "+" before its next line: it ends a
    // group, and the next group goes once it is answered.
    for (std::size_t first = 0; first < steps.size();) {
        std::vector<const Step*> group;
        while (first < steps.size()) {
            group.push_back(&steps[first]);
            if (steps[first++].command.parts.size() > 1) break;
        }
        std::vector<const ImapCommand*> commands;
        for (const Step* step : group) commands.push_back(&step->command);
        Send(commands);
        AwaitAll(group);
    }
}

void ImapSession::AwaitAll(std::vector<const Step*> pending)
{
    // A server may answer commands sent together in any order, and the
    // untagged data of one may come after another's answer: each untagged
    // response goes to every command not yet answered, whose handler takes
    // only what is its own.
    const ImapCommand& last = pending.back()->command;
    std::size_t next = 1;
    while (!pending.empty()) {
        ImapResponse response = reader_.Read();
        if (response.kind == ImapResponse::Kind::Continuation) {
            if (next >= last.parts.size())
                throw EImapResponseError("The mail server asked for more of a command than it holds");
            SendPart(last, next++);
        } else if (response.kind == ImapResponse::Kind::Untagged) {
            TakeUntagged(response, {});
            for (const Step* step : pending)
                if (step->untagged) step->untagged(response);
        } else {
            const auto answered = std::find_if(pending.begin(), pending.end(), [&response](const Step* step) {
                return step->command.tag == response.tag;
            });
            if (answered == pending.end())
                throw EImapResponseError("The mail server answered a command that was not sent");
            NoteCapabilities(response);
            const Step* step = *answered;
            if (response.name != "OK") throw EImapError(step->what + " was refused: " + StatusLine(response));
            pending.erase(answered);
            if (step->answered) step->answered();
        }
    }
}

ImapResponse ImapSession::Await(const ImapCommand& command, const std::string& what, const Untagged& untagged)
{
    ImapResponse response = Answer(command, untagged);
    if (response.name != "OK") throw EImapError(what + " was refused: " + StatusLine(response));
    return response;
}

ImapResponse ImapSession::Answer(const ImapCommand& command, const Untagged& untagged)
{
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
    if (!preauthenticated_)
        Login();
    else if (channel_.SendsBytes() && Offers("COMPRESS=DEFLATE"))
        Compress(commands_.CompressDeflate());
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
    // Most servers name COMPRESS only once logged in, so it goes with a
    // login of one line unasked: a server without it answers BAD and the
    // session goes on uncompressed. That saves the link a round trip.
    if (!channel_.SendsBytes() || command.parts.size() > 1) {
        Run(command, "The login");
        if (channel_.SendsBytes() && Offers("COMPRESS=DEFLATE")) Compress(commands_.CompressDeflate());
        return;
    }
    const ImapCommand compress = commands_.CompressDeflate();
    Send({&command, &compress});
    Await(command, "The login");
    TakeCompressAnswer(compress);
}

void ImapSession::Compress(const ImapCommand& command)
{
    Send({&command});
    TakeCompressAnswer(command);
}

void ImapSession::TakeCompressAnswer(const ImapCommand& command)
{
    // Refused: the session goes on without it.
    if (Answer(command, {}).name != "OK") return;
    deflate_ = std::make_unique<ImapDeflate>();
    // Bytes that came with the answer are the stream's first.
    deflate_->Prime(reader_.TakeBuffered());
    inflating_ = std::make_unique<InflatingSource>(*deflate_, raw_, [this] { reader_.CheckDeadline(); });
    channel_.LogSent("(compression started: DEFLATE)");
}

// --- the mailbox ----------------------------------------------------------------------------

ImapMailboxState ImapSession::ExamineInbox() { return Examine("INBOX"); }

namespace {

ImapSession::Untagged ExamineInto(ImapMailboxState& state)
{
    return [&state](ImapResponse& response) {
        if (response.name == "EXISTS" && response.number) state.exists = *response.number;
        if (response.name == "RECENT" && response.number) state.recent = *response.number;
        if (response.name == "OK" && response.code == "UIDVALIDITY") {
            const auto value = ImapNumber(response.codeText, std::numeric_limits<std::uint32_t>::max());
            if (value) state.uidValidity = static_cast<std::uint32_t>(*value);
        }
    };
}

void CheckExamined(const ImapMailboxState& state, const std::string& mailbox)
{
    if (state.uidValidity == 0) throw EImapError("The mail server gave no UIDVALIDITY for " + mailbox);
}

// The junk mailbox among the LIST answers: the one marked \Junk, else the
// first with a junk name.
struct JunkFinder {
    std::string marked, named;

    void Take(const ImapResponse& response)
    {
        if (response.name != "LIST" || response.values.size() < 3 || !marked.empty()) return;
        const ImapValue& attributes = response.values[0];
        const ImapValue& name = response.values[2];
        if (attributes.kind != ImapValue::Kind::List || (!name.IsText() && name.kind != ImapValue::Kind::String))
            return;
        for (const ImapValue& attribute : attributes.items)
            if (attribute.IsText() && mstext::Upper(attribute.text) == "\\JUNK") marked = name.text;
        const std::string upper = mstext::Upper(name.text);
        if (named.empty() && (upper == "JUNK" || upper == "SPAM" || upper == "JUNK E-MAIL")) named = name.text;
    }
    std::string Found() const { return marked.empty() ? named : marked; }
};

// The UIDs of a search answer: however many lines it has, only the newest
// kMostFound are kept, `over` set when there were more.
struct FoundUids {
    std::set<std::uint32_t> uids;
    bool over = false;

    void Take(const ImapResponse& response)
    {
        if (response.name != "SEARCH") return;
        for (const ImapValue& value : response.values) {
            const auto uid = value.IsText() ? ImapNumber(value.text, std::numeric_limits<std::uint32_t>::max())
                                            : std::nullopt;
            if (!uid || *uid == 0) continue;
            uids.insert(static_cast<std::uint32_t>(*uid));
            if (uids.size() > ImapSession::kMostFound) {
                uids.erase(uids.begin());
                over = true;
            }
        }
    }
};

}  // namespace

// A mailbox is being opened: the counts start afresh, and no mailbox is
// open until the server said OK.
void ImapSession::Examining()
{
    mailbox_ = {};
    seen_ = 0;
    examined_ = false;
}

void ImapSession::Examined()
{
    seen_ = mailbox_.exists;
    examined_ = true;
}

ImapCommand ImapSession::ExamineCommand(const std::string& mailbox)
{
    Examining();
    try {
        return mailbox == "INBOX" ? commands_.ExamineInbox() : commands_.Examine(mailbox);
    } catch (const std::invalid_argument&) {
        throw EImapError("The mail server named a mailbox that cannot be opened");
    }
}

ImapCommand ImapSession::SearchCommand(const std::vector<std::string>& addresses, const ImapDate& since)
{
    try {
        return commands_.SearchFrom(addresses, since);
    } catch (const std::invalid_argument& e) {
        throw EImapError(std::string("The search cannot be made: ") + e.what());
    }
}

ImapMailboxState ImapSession::Examine(const std::string& mailbox)
{
    ImapMailboxState state;
    Run(ExamineCommand(mailbox), "EXAMINE " + mailbox, ExamineInto(state));
    CheckExamined(state, mailbox);
    Examined();
    return state;
}

std::string ImapSession::FindJunkMailbox()
{
    JunkFinder finder;
    Run(commands_.ListAll(), "LIST", [&finder](ImapResponse& response) { finder.Take(response); });
    return finder.Found();
}

std::vector<std::uint32_t> ImapSession::SearchFrom(const std::vector<std::string>& addresses, const ImapDate& since,
                                                   bool* capped)
{
    FoundUids found;
    // The mails there when the search goes are the ones it looks at.
    seen_ = mailbox_.exists;
    Run(SearchCommand(addresses, since), "The search", [&found](ImapResponse& response) { found.Take(response); });
    if (capped) *capped = found.over;
    return {found.uids.begin(), found.uids.end()};
}

std::vector<ImapSession::Step> ImapSession::SurveySteps(const std::string& mailbox,
                                                        const std::vector<std::string>& addresses,
                                                        const ImapDate& since, bool list, Survey& survey)
{
    // What the answers gather lives as long as the steps: they may be run later.
    const auto found = std::make_shared<FoundUids>();
    const auto finder = std::make_shared<JunkFinder>();
    std::vector<Step> steps;
    steps.push_back({ExamineCommand(mailbox), "EXAMINE " + mailbox, ExamineInto(survey.box),
                     [this, &survey, mailbox] {
                         CheckExamined(survey.box, mailbox);
                         Examined();
                     }});
    if (!addresses.empty())
        steps.push_back({SearchCommand(addresses, since), "The search",
                         [found](ImapResponse& response) { found->Take(response); },
                         [found, &survey] {
                             survey.found.assign(found->uids.begin(), found->uids.end());
                             survey.capped = found->over;
                         }});
    if (list)
        steps.push_back({commands_.ListAll(), "LIST", [finder](ImapResponse& response) { finder->Take(response); },
                         [finder, &survey] { survey.junk = finder->Found(); }});
    return steps;
}

ImapSession::Survey ImapSession::ExamineAndSearch(const std::string& mailbox,
                                                  const std::vector<std::string>& addresses, const ImapDate& since,
                                                  bool list)
{
    Survey survey;
    RunPipelined(SurveySteps(mailbox, addresses, since, list, survey));
    return survey;
}

void ImapSession::ExamineAndSearchAfterFetch(const std::string& mailbox, const std::vector<std::string>& addresses,
                                             const ImapDate& since, Survey& survey)
{
    // Made when sent, so the tags go in the order the commands do.
    afterFetch_ = [this, mailbox, addresses, since, &survey] {
        return SurveySteps(mailbox, addresses, since, false, survey);
    };
}

std::vector<std::uint32_t> ImapSession::FetchSummaries(const std::vector<std::uint32_t>& uids,
                                                       std::uint64_t maxBytes, const HeaderJudge& judge,
                                                       const SizeHandler& tooLarge, std::uint64_t& wantedBytes)
{
    std::vector<std::uint32_t> wanted;
    const UidSet asked = SetOf(uids);
    std::set<std::uint32_t> seen;
    std::vector<Step> steps;
    // The batches go out together: one round trip for them all.
    for (const UidSet& batch : UidSet::Batches(uids, kSizeBatch))
        steps.push_back({commands_.FetchSummaries(batch), "FETCH", [&](ImapResponse& response) {
                             if (response.name != "FETCH") return;
                             const ImapFetchData data = TakeFetchData(response);
                             // A mail deleted meanwhile has no answer; one not asked for is left alone.
                             if (!data.uid || !data.size || !asked.Contains(*data.uid) ||
                                 !seen.insert(*data.uid).second)
                                 return;
                             if (*data.size > maxBytes) {
                                 if (tooLarge) tooLarge(*data.uid, *data.size);
                             } else if (!judge ||
                                        judge(*data.uid, data.header.value_or("")) == MailVerdict::Fetch) {
                                 wanted.push_back(*data.uid);
                                 wantedBytes += *data.size;
                             }
                         }});
    RunPipelined(steps);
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
    const UidSet asked = SetOf(wanted);
    std::set<std::uint32_t> handed;
    std::vector<Step> steps;
    for (const UidSet& batch : UidSet::Batches(wanted, kBodyBatch))
        steps.push_back({commands_.FetchBodies(batch), "FETCH", [&](ImapResponse& response) {
                             if (response.name != "FETCH") return;
                             ImapFetchData data = TakeFetchData(response);
                             if (!data.uid || !data.body || !asked.Contains(*data.uid) ||
                                 !handed.insert(*data.uid).second)
                                 return;
                             if (mail) mail(*data.uid, std::move(*data.body));
                         }});
    RunPipelined(std::move(steps), true);
}

// --- waiting for new mail ---------------------------------------------------------------

namespace {

// The longest single wait for bytes: a stop is seen within it.
constexpr auto kWaitSlice = std::chrono::seconds(1);
// Servers may drop a client idle for 30 minutes.
constexpr auto kIdleRenewal = std::chrono::minutes(29);
constexpr auto kNoopInterval = std::chrono::seconds(30);
// What an answer owed at the limit (to DONE) may take beyond it.
constexpr auto kAnswerGrace = std::chrono::seconds(30);

std::chrono::milliseconds SliceTo(std::chrono::steady_clock::duration left)
{
    return std::chrono::ceil<std::chrono::milliseconds>(std::min<std::chrono::steady_clock::duration>(kWaitSlice, left));
}

}  // namespace

ImapWaitEnd ImapSession::WaitForNewMail(const ImapWait& wait)
{
    if (!examined_) throw EImapError("No mailbox is open to wait for new mail in");
    Waiting waiting{wait, wait.clock ? wait.clock : ImapWait::Clock(&std::chrono::steady_clock::now), {},
                    mailbox_.recent, 0};
    waiting.end = waiting.Now() + wait.limit;
    if (const auto end = Due(waiting)) return *end;
    // The wait's own clock bounds every read; the session's deadline is
    // left that much later, so waiting does not eat the fetch's time.
    const TimePoint started = std::chrono::steady_clock::now();
    const TimePoint deadline = reader_.Deadline();
    const std::uint64_t literal = reader_.Limits().maxLiteral;
    const ScopeExit restore([this, started, deadline, literal] {
        guard_.reset();
        reader_.Limits().maxLiteral = literal;
        reader_.SetDeadline(deadline);
        ExtendDeadline(std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - started));
    });
    reader_.SetDeadline(TimePoint::max());
    reader_.Limits().maxLiteral = std::min(literal, wait.maxLiteral);
    guard_ = Guard{waiting.clock, waiting.end + kAnswerGrace};
    return Wait(waiting);
}

ImapWaitEnd ImapSession::Wait(Waiting& waiting)
{
    if (Offers("IDLE"))
        if (const auto end = WaitIdling(waiting)) return *end;
    return WaitPolling(waiting);
}

std::optional<ImapWaitEnd> ImapSession::Due(const Waiting& waiting) const
{
    if (waiting.wait.stop && waiting.wait.stop()) return ImapWaitEnd::Stopped;
    if (mailbox_.exists > seen_ || mailbox_.recent > waiting.recentBefore)
        return ImapWaitEnd::NewMail;
    if (waiting.Now() >= waiting.end) return ImapWaitEnd::TimeUp;
    return std::nullopt;
}

std::optional<ImapWaitEnd> ImapSession::WaitIdling(Waiting& waiting)
{
    for (;;) {
        if (const auto end = Due(waiting)) return end;
        bool refused = false;
        if (const auto end = IdleOnce(waiting, refused)) return end;
        if (refused) return std::nullopt;
    }
}

std::optional<ImapWaitEnd> ImapSession::IdleOnce(Waiting& waiting, bool& refused)
{
    const ImapCommand idle = commands_.Idle();
    Send({&idle});
    const TimePoint renewal = waiting.Now() + kIdleRenewal;
    bool idling = false, doneSent = false, renew = false;
    std::optional<ImapWaitEnd> ending;
    for (;;) {
        if (!ending && !renew) {
            ending = Due(waiting);
            renew = !ending && waiting.Now() >= renewal;
        }
        const bool leaving = ending || renew;
        if (leaving && idling && !doneSent) {
            SendText({"DONE"}, {"DONE"});
            doneSent = true;
        }
        // Once leaving, the answers still owed are read as they come (the
        // guard bounds them); before, a short wait at a time.
        std::optional<ImapResponse> response =
            leaving ? std::optional(reader_.Read()) : NextWhileWaiting(waiting, std::min(waiting.end, renewal));
        if (!response) continue;
        CountWhileWaiting(waiting);
        if (response->kind == ImapResponse::Kind::Continuation) {
            if (idling) throw EImapResponseError("The mail server asked for more of a command than it holds");
            idling = true;
        } else if (response->kind == ImapResponse::Kind::Untagged) {
            TakeUntagged(*response, {});
        } else {
            if (response->tag != idle.tag)
                throw EImapResponseError("The mail server answered a command that was not sent");
            NoteCapabilities(*response);
            if (response->name == "OK") return ending;  // none: renewed, also when the server ended it
            if (idling) throw EImapError("IDLE ended with an error: " + StatusLine(*response));
            refused = true;
            return std::nullopt;
        }
    }
}

ImapWaitEnd ImapSession::WaitPolling(Waiting& waiting)
{
    TimePoint noop = waiting.Now() + kNoopInterval;
    for (;;) {
        if (const auto end = Due(waiting)) return *end;
        if (waiting.Now() >= noop) {
            Run(commands_.Noop(), "NOOP", [this, &waiting](ImapResponse&) { CountWhileWaiting(waiting); });
            CountWhileWaiting(waiting);
            noop = waiting.Now() + kNoopInterval;
            continue;
        }
        std::optional<ImapResponse> response = NextWhileWaiting(waiting, std::min(waiting.end, noop));
        if (!response) continue;
        CountWhileWaiting(waiting);
        if (response->kind != ImapResponse::Kind::Untagged)
            throw EImapResponseError("The mail server answered a command that was not sent");
        TakeUntagged(*response, {});
    }
}

std::optional<ImapResponse> ImapSession::NextWhileWaiting(const Waiting& waiting, TimePoint until)
{
    // Bytes already here are read without waiting. Output the inflater
    // holds from a read that filled the reader's buffer is seen with the
    // next bytes that come.
    if (!reader_.Buffered() && !(deflate_ && deflate_->Holds())) {
        const TimePoint now = waiting.Now();
        if (now >= until || !channel_.WaitForBytes(SliceTo(until - now))) return std::nullopt;
    }
    return reader_.Read();
}

void ImapSession::CountWhileWaiting(Waiting& waiting)
{
    if (++waiting.responses > waiting.wait.maxResponses)
        throw EImapResponseError("The mail server sent more than " + std::to_string(waiting.wait.maxResponses) +
                                 " responses while Quillo waited for new mail");
}

void ImapSession::AwaitBytes()
{
    for (;;) {
        const TimePoint now = guard_->clock();
        if (now >= guard_->end)
            throw EImapError("The mail server stopped answering while Quillo waited for new mail");
        if (channel_.WaitForBytes(SliceTo(guard_->end - now))) return;
    }
}

void ImapSession::Logout()
{
    // Nothing the server says to it changes anything: the link does not
    // wait a round trip for it.
    loggingOut_ = true;
    const ImapCommand logout = commands_.Logout();
    Send({&logout});
}

// --- one check --------------------------------------------------------------------------------

namespace {

// What a look at the inbox while waiting adds to the session's deadline.
constexpr std::chrono::seconds kLookTime{60};

// Fetches the new ones of the senders' mails the survey of a mailbox
// found: the mails fetched.
std::size_t CheckMailbox(ImapSession& session, const ImapCheck& check, const std::string& key,
                         const ImapSession::Survey& survey, UidSet& handled, ImapCheckResult& result)
{
    if (check.OnMailbox) check.OnMailbox(key, survey.box.uidValidity);
    std::vector<std::uint32_t> fresh;
    result.found += survey.found.size();
    result.capped = result.capped || survey.capped;
    std::copy_if(survey.found.begin(), survey.found.end(), std::back_inserter(fresh),
                 [&handled](std::uint32_t uid) { return !handled.Contains(uid); });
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

// The inbox's new mails, each time one comes, until every reply is here
// or the wait ends. `inbox` is the last look's survey of the inbox; with
// `reopen` that look's mails are still to be fetched.
void WaitForReplies(ImapSession& session, const ImapCheck& check, HandledUids& store, const ImapReplyWait& wait,
                    ImapSession::Survey inbox, bool reopen, ImapCheckResult& result)
{
    const ImapWait::Clock clock = wait.wait.clock ? wait.wait.clock : ImapWait::Clock(&std::chrono::steady_clock::now);
    const auto end = clock() + wait.wait.limit;
    for (;;) {
        if (wait.allHere()) return;
        if (!reopen) {
            // Checked here too: a server that announces new mail with every
            // answer would otherwise keep the session looking for ever.
            if (clock() >= end) {
                result.waitEnd = ImapWaitEnd::TimeUp;
                return;
            }
            ImapWait slice = wait.wait;
            slice.limit = end - clock();
            const ImapWaitEnd ended = session.WaitForNewMail(slice);
            if (ended != ImapWaitEnd::NewMail) {
                result.waitEnd = ended;
                return;
            }
            inbox.found = session.SearchFrom(check.Senders, check.Since, &inbox.capped);
        }
        reopen = false;
        // Each look has its own few round trips on top of the session's time.
        session.ExtendDeadline(kLookTime);
        result.capped = result.capped || inbox.capped;
        CheckMailbox(session, check, check.MailboxKey, inbox, store.Mailbox(check.MailboxKey, inbox.box.uidValidity),
                     result);
    }
}

}  // namespace

ImapCheckResult CheckInbox(ImapSession& session, const ImapCheck& check, HandledUids& store,
                           const ImapReplyWait* wait)
{
    ImapCheckResult result;
    session.SetDeadline(check.Deadline);
    session.Open();
    // The inbox's EXAMINE, its search and the list of mailboxes in one round trip.
    const bool lookInJunk = check.LookInJunk && !check.Senders.empty();
    const ImapSession::Survey inbox = session.ExamineAndSearch("INBOX", check.Senders, check.Since, lookInJunk);
    // The junk mailbox's EXAMINE and search go with the inbox's last fetch;
    // a wait's second look at the inbox goes with the junk mailbox's.
    const bool readJunk = lookInJunk && !inbox.junk.empty() && inbox.junk != "INBOX";
    ImapSession::Survey box, again;
    if (readJunk) session.ExamineAndSearchAfterFetch(inbox.junk, check.Senders, check.Since, box);
    CheckMailbox(session, check, check.MailboxKey, inbox, store.Mailbox(check.MailboxKey, inbox.box.uidValidity),
                 result);
    if (readJunk) {
        // The store's key names the junk mailbox beside the inbox's.
        std::string key = check.MailboxKey + " JUNK " + inbox.junk;
        try {
            UidSet& handled = store.Mailbox(key, box.box.uidValidity);
            result.junkKey = std::move(key);
            if (wait) session.ExamineAndSearchAfterFetch("INBOX", check.Senders, check.Since, again);
            result.fetchedFromJunk = CheckMailbox(session, check, result.junkKey, box, handled, result);
        } catch (const std::invalid_argument&) {
            // A name the store cannot hold: the junk mailbox is not read.
            if (wait) again = session.ExamineAndSearch("INBOX", check.Senders, check.Since, false);
        }
    }
    if (wait) WaitForReplies(session, check, store, *wait, readJunk ? again : inbox, readJunk, result);
    session.Logout();
    return result;
}
