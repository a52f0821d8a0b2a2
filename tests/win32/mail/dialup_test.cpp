// The dial-up component where no dial-up connection exists (Wine has none),
// and against the stand-in library that replays scripted phone books,
// connections and dial events.
#include "mail/dialup_win32.h"
#include "mail/line_session_win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "forms/dialogs_win32.h"
#include "mail/message.h"
#include "mail/smtp_client_win32.h"
#include "win32/mail/ras_stand_in.h"
#include "win32/mail/scripted_server.h"
#include "win32/win32_test_util.h"

namespace {

// Records the message dialogs shown while it lives and answers OK.
struct DialogLog {
    DialogLog()
    {
        // Each message dialog's text is recorded and answered with OK at once, so no dialog stops
        // the test waiting for a click.
        old = SetDialogResponder([this](const DialogRequest& r) {
            texts.push_back(r.text);
            return static_cast<int>(mrOk);
        });
    }
    // Puts back the responder found at construction; nested logs must therefore end in the reverse
    // order of their creation.
    ~DialogLog() { SetDialogResponder(old); }
    DialogResponder old;
    std::vector<std::string> texts;
};

}  // namespace

TEST(DialUp, NoConnectionWithoutDialUpNetworking)
{
    // The platform's library with an empty phone book, a missing library,
    // and a library that lacks every RAS entry point.
    for (const char* library : {"rasapi32.dll", "no-such-rasapi.dll", "kernel32.dll"}) {
        SCOPED_TRACE(library);
        // A TagRas loads the named library itself; none of the three gives it a usable phone book.
        TagRas ras(library);
        EXPECT_EQ(ras.Entries().Count(), 0);
        EXPECT_FALSE(ras.RASAvailable());
        EXPECT_FALSE(ras.IsConnected());
        ras.ForceService = false;  // the program's setting: any connection counts
        EXPECT_FALSE(ras.IsConnected());

        int disconnected = 0;
        ras.OnDisconnected = [&] { ++disconnected; };
        EXPECT_NO_THROW(ras.Dial());  // no Service: nothing to dial
        ras.HangUp();
        // Nothing was dialled, so HangUp has no connection to end and does not call
        // OnDisconnected.
        EXPECT_EQ(disconnected, 0);

        DialogLog dialogs;
        // Without RAS the name is refused, the service stays empty and one message dialog explains
        // why.
        ras.SetService("Office");
        EXPECT_EQ(ras.Service(), "");
        EXPECT_EQ(dialogs.texts,
                  std::vector<std::string>{"TagRas component was unable to detect\rRAS on your system."});
        ras.SetService("");
        // Clearing the service raises no further dialog: the count stays at the one from the
        // refused name.
        EXPECT_EQ(dialogs.texts.size(), 1u);
    }
}

TEST(DialUp, SocketWithADialUpComponentStillSends)
{
    // The replies come in the order of an SMTP session: greeting, hello, sender, recipient, the
    // 354 that invites the data, and the reply to the data.
    testsmtp::ScriptedServer server({"220 ready", "250 hello", "250 ok", "250 ok", "354 go", "250 queued"});
    TagRas ras;
    TmsMessage message;
    message.Sender().SetAddress("user@example.org");
    message.Recipients().Add("pages@gw.example.net", "");
    message.Body().Add("SEND http://www.example.com/");
    TmsSMTP smtp;
    smtp.SetWinsockLoaded(true);
    smtp.Server = server.Address();
    smtp.MailMessage = &message;
    // Open dials (nothing to dial here) and Close hangs up.
    smtp.RAS = &ras;
    EXPECT_NO_THROW(smtp.SendMail());
    // QUIT as the last command shows the session ended normally even with a dial-up component
    // attached.
    EXPECT_EQ(server.Commands().back(), "QUIT");
}

// --- against the stand-in library ----------------------------------------------

namespace {

// The state that ends the scripted dial; StatusText maps it to "Connected".
constexpr unsigned kConnected = 8192;
constexpr DWORD kDialHandle = 41;

using ScriptChange = std::function<void(rasstandin::Script&)>;

// The stand-in library beside the test program, its script and its record
// of calls. Each test starts from a phone book of "Office" and "Home" with
// no connection up, and a dial of "Office" that connects.
class DialupStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = wintest::BesideTestProgram("ras_stand_in.dll");
        library = LoadLibraryA(path.c_str());
        ASSERT_TRUE(library) << path;
        setScript = EntryAs<rasstandin::ScriptFn>(GetProcAddress(library, "StandInScript"));
        readCalls = EntryAs<rasstandin::CallsFn>(GetProcAddress(library, "StandInCalls"));
        AddEntry("Office");
        AddEntry("Home");
        script.dialHandle = kDialHandle;
        // Five events that StatusText turns into "Opening port", "Connecting device", "Verifying
        // user name and password", "Authenticated" and "Connected", the progress the dial test
        // expects.
        for (const unsigned state : {0u, 2u, 19u, 14u, kConnected}) AddEvent(state, 0);
        Apply();
    }
    void TearDown() override
    {
        // The library may be missing if the ASSERT in SetUp stopped the test, so it is freed only
        // when loaded.
        if (library) FreeLibrary(library);
    }

    void AddEntry(const char* name) { Copy(script.entries[script.entryCount++], name); }
    void AddConnection(DWORD handle, const char* entry, const char* ip)
    {
        auto& c = script.connections[script.connectionCount++];
        c.handle = handle;
        Copy(c.entry, entry);
        Copy(c.ip, ip);
    }
    void AddEvent(unsigned state, unsigned error) { script.events[script.eventCount++] = {state, error}; }
    // Hands the script to the library; the record of calls starts afresh.
    void Apply() { setScript(&script); }
    // Hands it over with `change` made, keeping the fixture's script as it is.
    void ApplyChanged(const ScriptChange& change)
    {
        // Works on a copy, so a fault set for one case does not carry over into the fixture's
        // script or the next case.
        rasstandin::Script changed = script;
        change(changed);
        setScript(&changed);
    }

    // The calls since the script was applied, without the enumerations.
    std::vector<std::string> Calls() const
    {
        char text[4096] = "";
        readCalls(text, sizeof text);
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("RasEnum", 0) != 0) lines.push_back(line);
        return lines;
    }

    template <std::size_t N>
    static void Copy(char (&to)[N], const char* from)
    {
        // Copies at most N - 1 characters; the last byte ends the string only because the
        // fixture's script starts zero-filled.
        std::strncpy(to, from, N - 1);
    }

    std::string path;
    HMODULE library = nullptr;
    rasstandin::ScriptFn* setScript = nullptr;
    rasstandin::CallsFn* readCalls = nullptr;
    // Value-initialised, so counts, error codes and every character array start at zero.
    rasstandin::Script script{};
};

// "none", or the code and text of the ERASError that `action` raises.
std::string RasFailure(const std::function<void()>& action)
{
    // Only ERASError is caught; any other exception leaves the helper and fails the test.
    try {
        action();
    } catch (const ERASError& e) {
        return std::to_string(e.Code()) + " " + e.what();
    }
    return "none";
}

}  // namespace

TEST_F(DialupStandIn, ThePhoneBookAndTheServiceSetter)
{
    TagRas ras(path);
    // The phone book's entries come back one per line, each ending in CR LF, in the script's
    // order.
    EXPECT_EQ(ras.Entries().Text(), "Office\r\nHome\r\n");
    EXPECT_TRUE(ras.RASAvailable());

    DialogLog dialogs;
    ras.SetService("Office");
    EXPECT_EQ(ras.Service(), "Office");
    ras.SetService("Elsewhere");
    EXPECT_EQ(ras.Service(), "") << "an unknown name clears the service";
    ras.Dial();  // no Service, nothing up: marks the component connected
    // Once connected the service can no longer change, which gives the second dialog text below.
    ras.SetService("Home");
    EXPECT_EQ(ras.Service(), "");
    EXPECT_EQ(dialogs.texts, (std::vector<std::string>{
                                 "Invalid service name",
                                 "This property can be set only before\restablishing the connection"}));

    // With listing entries failing with code 5, construction does not raise: Entries stays empty
    // and LastError keeps the code.
    script.entriesError = 5;
    Apply();
    TagRas failed(path);
    EXPECT_EQ(failed.Entries().Count(), 0);
    EXPECT_EQ(failed.LastError(), 5u);
}

// With ForceService set, only a connection of the service's own entry counts; without it, another
// connection counts once its projection reports an address.
TEST_F(DialupStandIn, IsConnectedByNameOrByAnIpAddress)
{
    struct Case {
        const char* name;
        const char* service;
        bool forceService;
        std::vector<rasstandin::Connection> connections;
        bool expected;
        std::vector<std::string> projections;  // the handles asked for their address
    } cases[] = {
        {"nothing up", "", false, {}, false, {}},
        {"the entry's own connection", "Office", true, {{1, "Home", "10.0.0.1"}, {2, "Office", ""}}, true, {}},
        {"another entry, service forced", "Office", true, {{1, "Home", "10.0.0.1"}}, false, {}},
        {"another entry with an address", "Office", false, {{1, "Home", "10.0.0.1"}}, true,
         {"RasGetProjectionInfoA 1"}},
        {"the program's setting: the first with an address", "", false,
         {{1, "Home", ""}, {2, "Work", "10.0.0.2"}, {3, "Other", "10.0.0.3"}}, true,
         {"RasGetProjectionInfoA 1", "RasGetProjectionInfoA 2"}},
        {"no connection has an address", "", false, {{1, "Home", ""}}, false, {"RasGetProjectionInfoA 1"}},
        {"no service, service forced", "", true, {{1, "Home", "10.0.0.1"}}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's script keeps its connections between cases, so each case empties the list
        // before adding its own.
        script.connectionCount = 0;
        for (const auto& k : c.connections) AddConnection(k.handle, k.entry, k.ip);
        Apply();
        TagRas ras(path);
        ras.SetService(c.service);
        ras.ForceService = c.forceService;
        EXPECT_EQ(ras.IsConnected(), c.expected);
        // The order of projection queries shows the search: in the "program's setting" case
        // connection 1 has no address, 2 has one, so 3 is never asked.
        EXPECT_EQ(Calls(), c.projections);
    }
}

TEST_F(DialupStandIn, FailingCallsRaiseTheirErrorText)
{
    // A connection gives IsConnected something to list and a handle whose address it can read.
    AddConnection(1, "Home", "10.0.0.1");
    struct Case {
        const char* name;
        ScriptChange fault;
        std::string expected;
    } cases[] = {
        {"enumerating connections", [](auto& s) { s.connectionsError = 600; }, "600 Dial-up error 600"},
        {"reading the address", [](auto& s) { s.projectionError = 733; }, "733 Dial-up error 733"},
        {"no text for the code", [](auto& s) { s.connectionsError = s.silentError = 611; },
         "611 RAS error no 611"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the last case the same code is set as connectionsError and as silentError, and the
        // expected text changes from "Dial-up error 611" to "RAS error no 611".
        ApplyChanged(c.fault);
        TagRas ras(path);
        // Without this the empty service would be forced and IsConnected would make no calls, so
        // the projection fault could never show.
        ras.ForceService = false;
        EXPECT_EQ(RasFailure([&] { ras.IsConnected(); }), c.expected);
    }
}

TEST_F(DialupStandIn, StatusTextComesFromTheLibrary)
{
    TagRas ras(path);
    const std::pair<unsigned, const char*> cases[] = {
        {0, "Opening port"},          {2, "Connecting device"},
        {3, "Connecting device"},     {4, "Connecting device"},
        {5, "Verifying user name and password"},
        {19, "Verifying user name and password"},
        {14, "Authenticated"},        {21, "Logging on to network"},
        {kConnected, "Connected"},    {1, ""},
        {8193, ""},
    };
    // Several states share one text, and states with no text, such as 1 and 8193, give an empty
    // string.
    for (const auto& [state, text] : cases) EXPECT_EQ(ras.StatusText(state), text) << state;
}

TEST_F(DialupStandIn, DialReportsProgressAndHangUpEndsTheConnection)
{
    TagRas ras(path);
    DialogLog dialogs;
    ras.SetService("Office");
    ras.Password = "secret";
    std::vector<std::string> progress;
    int disconnected = 0;
    ras.OnStatusChange = [&](const std::string& text) { progress.push_back(text); };
    ras.OnDisconnected = [&] { ++disconnected; };

    // Each scripted event reaches OnStatusChange as its text, in the order the script lists the
    // events.
    ras.Dial();
    EXPECT_EQ(progress, (std::vector<std::string>{"Opening port", "Connecting device",
                                                  "Verifying user name and password", "Authenticated",
                                                  "Connected"}));
    // The dial parameters are read, the password stored with remove=1 (RemovePassword left as it
    // is), and then the dial uses that password.
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "RasGetEntryDialParamsA Office",
                           "RasSetEntryDialParamsA Office password=secret remove=1",
                           "RasDialA Office user=user password=secret notifier=FFFFFFFF"}));
    ras.SetService("Home");
    // Refused while connected; the service and the connection stay as they were.
    EXPECT_EQ(ras.Service(), "Office") << "not while connected";

    // Starts the call record afresh, so only HangUp's own calls are checked next.
    Apply();
    ras.HangUp();
    EXPECT_EQ(Calls(), std::vector<std::string>{"RasHangUpA 41"});
    EXPECT_EQ(disconnected, 1);
    // A socket's Close disconnects again: nothing is left to end or report.
    ras.Disconnect();
    ras.HangUp();
    // No second RasHangUpA and no second OnDisconnected: the handle was already given up.
    EXPECT_EQ(Calls(), std::vector<std::string>{"RasHangUpA 41"});
    EXPECT_EQ(disconnected, 1);
}

TEST_F(DialupStandIn, TheEntrysOwnPasswordIsNotOverwritten)
{
    struct Case {
        bool storedPassword, removePassword;
        std::vector<std::string> expected;
    } cases[] = {
        {false, false,
         {"RasGetEntryDialParamsA Office", "RasSetEntryDialParamsA Office password=secret remove=0",
          "RasDialA Office user=user password=secret notifier=FFFFFFFF"}},
        {true, true,
         {"RasGetEntryDialParamsA Office", "RasDialA Office user=user password=stored notifier=FFFFFFFF"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.storedPassword);
        // With a stored password the entry's own password is dialled and "secret" is never written
        // over it; without one, "secret" is stored with remove=0 because RemovePassword is false.
        script.storedPassword = c.storedPassword;
        Apply();
        TagRas ras(path);
        ras.SetService("Office");
        ras.Password = "secret";
        ras.RemovePassword = c.removePassword;
        ras.Dial();
        EXPECT_EQ(Calls(), c.expected);
    }
}

TEST_F(DialupStandIn, NothingIsDialledWhenAConnectionIsUpOrNoServiceIsSet)
{
    for (const char* service : {"Office", ""}) {
        SCOPED_TRACE(service);
        script.connectionCount = 0;
        // Only the named service gets a connection already up; the empty service case has none,
        // and nothing is dialled in either case.
        if (*service) AddConnection(7, "Office", "");
        Apply();
        TagRas ras(path);
        ras.SetService(service);
        int disconnected = 0;
        ras.OnDisconnected = [&] { ++disconnected; };
        ras.Dial();
        ras.HangUp();  // not dialled here: not hung up here
        // Not even the dial parameters are read when no dial is made.
        EXPECT_EQ(Calls(), std::vector<std::string>{});
        EXPECT_EQ(disconnected, 0);
    }
}

TEST_F(DialupStandIn, AFailedDialIsHungUpAndRaised)
{
    struct Case {
        const char* name;
        ScriptChange fault;
        std::string expected;
        bool hungUp;
    } cases[] = {
        {"the dial call", [](auto& s) { s.dialError = 676; }, "676 Dial-up error 676", true},
        {"the dial call, no handle given", [](auto& s) { s.dialError = 676, s.dialHandle = 0; },
         "676 Dial-up error 676", false},
        {"a dial event", [](auto& s) {
             // The script stops after two events, and the second carries error 678 with state 2,
             // so the dial fails before it connects.
             s.eventCount = 2;
             s.events[1] = {2, 678};
         }, "678 Dial-up error 678", true},
        {"reading the dial parameters", [](auto& s) { s.getParamsError = 623; }, "623 Dial-up error 623", false},
        {"storing the password", [](auto& s) { s.setParamsError = 5; }, "5 Dial-up error 5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyChanged(c.fault);
        TagRas ras(path);
        ras.SetService("Office");
        int disconnected = 0;
        ras.OnDisconnected = [&] { ++disconnected; };
        EXPECT_EQ(RasFailure([&] { ras.Dial(); }), c.expected);
        const auto calls = Calls();
        // Counts the calls that start with "RasHangUpA": one when the dial gave a handle, none
        // when it failed before dialling or returned no handle.
        const auto hangUps = std::count_if(calls.begin(), calls.end(),
                                           [](const std::string& call) { return call.rfind("RasHangUpA", 0) == 0; });
        EXPECT_EQ(hangUps, c.hungUp ? 1 : 0);
        if (c.hungUp) {
            EXPECT_EQ(calls.back(), "RasHangUpA 41");
        }
        EXPECT_EQ(disconnected, c.hungUp ? 1 : 0);
    }
}

TEST_F(DialupStandIn, ADialThatNeverConnectsTimesOutOrIsCancelled)
{
    script.eventCount = 1;  // the port opens, and then nothing
    Apply();
    TagRas ras(path);
    ras.SetService("Office");
    // With only the first event scripted the dial never connects, and a TimeOut of 1 ends the wait
    // early.
    ras.TimeOut = 1;
    EXPECT_THROW(ras.Dial(), ETimedOutError);
    EXPECT_EQ(Calls().back().rfind("RasDialA", 0), 0u) << "a timed-out dial is not hung up";
    // The timed-out dial's handle is still kept, so a later HangUp ends handle 41.
    ras.HangUp();
    EXPECT_EQ(Calls().back(), "RasHangUpA 41");

    // A socket closed while the dial runs (here from the progress event).
    Apply();
    ras.TimeOut = 120;
    // Disconnect is called from the first progress event, while Dial is still waiting.
    ras.OnStatusChange = [&](const std::string&) { ras.Disconnect(); };
    EXPECT_THROW(ras.Dial(), ECanceledError);
    EXPECT_EQ(Calls().back(), "RasHangUpA 41");
}

TEST_F(DialupStandIn, HangUpEndsOnlyTheConnectionDialledHere)
{
    TagRas ras(path);
    DialogLog dialogs;
    ras.SetService("Office");
    ras.ForceService = false;
    ras.Dial();
    // The dialled line drops; another program's connection is up.
    script.connectionCount = 0;
    AddConnection(9, "Home", "10.0.0.9");
    Apply();
    EXPECT_TRUE(ras.IsConnected());
    ras.HangUp();
    // HangUp goes to the handle this component dialled, 41, and never to the other program's 9.
    EXPECT_EQ(Calls().back(), "RasHangUpA 41");
}

TEST_F(DialupStandIn, MinimizeAtConnectLeavesTheProgramsOwnWindowsAlone)
{
    // Another program's dialog stands in for the platform's dial progress box.
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION other{};
    char command[] = "winver.exe";
    ASSERT_TRUE(CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &other));
    HWND foreign = nullptr;
    // Polls for up to 100 rounds of 100 ms for a visible dialog that belongs to the started
    // process.
    for (int i = 0; i < 100 && !foreign; ++i) {
        Sleep(100);
        for (HWND w = FindWindowExA(nullptr, nullptr, "#32770", nullptr); w && !foreign;
             w = FindWindowExA(nullptr, w, "#32770", nullptr)) {
            DWORD process = 0;
            GetWindowThreadProcessId(w, &process);
            if (process == other.dwProcessId && IsWindowVisible(w)) foreign = w;
        }
    }
    // The program's own dialogs: one shown, one hidden (as the main window in the tray).
    const auto ownDialog = [](bool shown) {
        // Dialogs of the test's own process, with no owner, the kind MinimizeAtConnect has to
        // leave as they are.
        const HWND w = CreateWindowExA(0, "#32770", "Own", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                       0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
        if (shown) ShowWindow(w, SW_SHOWNOACTIVATE);
        return w;
    };
    const HWND shown = ownDialog(true), hidden = ownDialog(false);

    TagRas ras(path);
    ras.SetService("Office");
    ras.MinimizeAtConnect = true;
    ras.Dial();
    EXPECT_FALSE(IsIconic(shown));
    EXPECT_FALSE(IsIconic(hidden));
    EXPECT_FALSE(IsWindowVisible(hidden));
    // The check fails both when no foreign dialog was found and when it was found but not
    // minimised.
    EXPECT_TRUE(foreign && IsIconic(foreign)) << "the other program's dialog is minimised";

    DestroyWindow(shown);
    DestroyWindow(hidden);
    TerminateProcess(other.hProcess, 0);
    WaitForSingleObject(other.hProcess, 5000);
    CloseHandle(other.hThread);
    CloseHandle(other.hProcess);
}

// A line brought up for one piece of work: dialled only when none is up and
// an entry is named, hung up when the work ends, with how long it was up.
TEST_F(DialupStandIn, ALineSessionHangsUpOnlyTheLineItDialled)
{
    TagRas ras(path);
    DialogLog dialogs;
    ras.ForceService = false;  // as the program's: any connection counts
    std::vector<std::string> log;
    const auto logged = [&log](const std::string& line) { log.push_back(line); };
    {
        // No connection is up and an entry is named, so the session dials.
        LineSession line(ras, "Office", logged);
        EXPECT_TRUE(line.Dialled());
    }
    const std::vector<std::string> calls = Calls();
    // Four calls: read parameters, store password, dial, and the hang-up made when the session
    // goes out of scope.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2].rfind("RasDialA Office", 0), 0u) << calls[2];
    EXPECT_EQ(calls[3], "RasHangUpA 41");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "Dialling Office");
    // Only the start of the line is checked, because the later figures of the duration depend on
    // timing.
    EXPECT_EQ(log[1].rfind("Hung up Office: the line was up for 0:0", 0), 0u) << log[1];
    // The session leaves the component's service empty, as it was before the session began.
    EXPECT_EQ(ras.Service(), "") << "the component is as the program keeps it";

    struct Case {
        const char* why;
        const char* entry;
        bool connectionUp;
        const char* dialog;
    } cases[] = {
        {"another connection is up", "Office", true, nullptr},
        {"no entry is named", "", false, nullptr},
        {"the phone book no longer has the entry", "Gone", false, "Invalid service name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The connection from the previous case is removed before this case adds its own.
        script.connectionCount = 0;
        if (c.connectionUp) AddConnection(9, "Home", "10.0.0.9");
        Apply();
        // Cleared so that each case's checks see only the dialogs and log lines of its own
        // session.
        dialogs.texts.clear();
        log.clear();
        {
            LineSession line(ras, c.entry, logged);
            EXPECT_FALSE(line.Dialled());
        }
        // Other calls may appear, but no dial and no hang-up.
        for (const std::string& call : Calls())
            EXPECT_TRUE(call.rfind("RasDialA", 0) != 0 && call.rfind("RasHangUpA", 0) != 0) << call;
        EXPECT_TRUE(log.empty());
        // An entry missing from the phone book is refused by SetService with its usual dialog; the
        // other cases raise none.
        if (c.dialog) {
            ASSERT_EQ(dialogs.texts.size(), 1u);
            EXPECT_EQ(dialogs.texts[0], c.dialog);
        }
    }
}

TEST_F(DialupStandIn, ALineSessionWhoseDialFailsRaisesAndLeavesNoService)
{
    ApplyChanged([](auto& s) {
        s.eventCount = 2;
        s.events[1] = {2, 678};  // the line is busy
    });
    TagRas ras(path);
    DialogLog dialogs;
    ras.ForceService = false;
    // The dial error leaves the LineSession constructor as ERASError, so the session is never
    // fully built.
    EXPECT_EQ(RasFailure([&] { LineSession line(ras, "Office", [](const std::string&) {}); }),
              "678 Dial-up error 678");
    // The service is cleared even though the dial failed.
    EXPECT_EQ(ras.Service(), "");
}
