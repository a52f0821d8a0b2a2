/*
 * Loads the Remote Access library by name and looks up each entry point only when a method needs
 * it, so a missing library or function makes that method return early instead of failing. Dial
 * checks IsConnected first, then fills the entry's dial parameters and starts a dial that reports
 * to a hidden window. WaitForDial pumps messages until the window's handlers set connected_,
 * dialError_, canceled_ or timedOut_. HangUp ends only a connection dialled here, so a connection
 * that IsConnected merely found stays up.
 */
#include "mail/dialup_win32.h"

#include <cstring>
#include <utility>

#include "base/scope_guard.h"
#include "forms/application_win32.h"
#include "forms/dialogs_win32.h"
#include "mail/winsock_win32.h"

namespace {

using EnumEntriesFn = DWORD WINAPI(const char*, const char*, ras::RASENTRYNAME*, DWORD*, DWORD*);
using EnumConnectionsFn = DWORD WINAPI(ras::RASCONN*, DWORD*, DWORD*);
using ProjectionInfoFn = DWORD WINAPI(ras::HRASCONN, int, void*, DWORD*);
using GetDialParamsFn = DWORD WINAPI(const char*, ras::RASDIALPARAMS*, BOOL*);
using SetDialParamsFn = DWORD WINAPI(const char*, ras::RASDIALPARAMS*, BOOL);
using DialFn = DWORD WINAPI(void*, const char*, ras::RASDIALPARAMS*, DWORD, void*, ras::HRASCONN*);
using HangUpFn = DWORD WINAPI(ras::HRASCONN);
using ErrorStringFn = DWORD WINAPI(UINT, char*, DWORD);

// Fixed buffer sizes: the counts the platform returns are clipped to these, so a larger report
// never indexes past the arrays.
constexpr int kMaxEntries = 25;
constexpr int kMaxConnections = 10;
constexpr int kProjectionPppIp = 0x8021;
// Passed with window_ to the dial call, so progress arrives at the hidden window as the registered
// dial-event message.
constexpr DWORD kNotifyByWindow = 0xFFFFFFFF;
// The state that DialEvent takes as connected; StatusResource maps it to a text too.
constexpr unsigned kStateConnected = 8192;
constexpr WPARAM kMinimizeCommand = 61472;

// The library's string resource for a dial state; 0 for the rest.
UINT StatusResource(unsigned state)
{
    switch (state) {
    case 0: return 120;
    case 2: case 3: case 4: return 122;
    case 5: case 19: return 124;
    case 14: return 131;
    case 21: return 128;
    case kStateConnected: return 129;
    default: return 0;
    }
}

template <std::size_t N>
void CopyText(char (&to)[N], const std::string& from)
{
    // strncpy leaves no terminator when the text fills the buffer, so the last byte is set by
    // hand; longer text is cut to N - 1 characters.
    std::strncpy(to, from.c_str(), N - 1);
    to[N - 1] = '\0';
}

}  // namespace

TagRas::TagRas(std::string libraryName)
{
    // WindowProc compares incoming messages with this id to recognise dial progress.
    dialEventMessage_ = RegisterWindowMessageA("RASDIALEVENT");
    window_ = CreateHiddenWindow(&TagRas::WindowProc, this);
    library_ = LoadLibraryQuietly(libraryName);
    // Fills entries_, on which RASAvailable depends: with no library, no enumeration function or
    // an empty phone book, RAS counts as unavailable.
    ReadEntries();
}

TagRas::~TagRas()
{
    // An open connection stays up: it may serve other programs too.
    timer_.Stop();
    // The timer's ticks arrive at window_ as WM_TIMER, so it is stopped before the window goes.
    DestroyWindow(window_);
    if (library_) FreeLibrary(library_);
}

ERASError TagRas::Error(unsigned code) const
{
    const auto fn = Function<ErrorStringFn>("RasGetErrorStringA");
    if (!fn) return ERASError(code, "");
    char text[256] = {};
    // When even the lookup of the text fails, a generic text carrying the code is used.
    if (fn(code, text, sizeof text) != 0) return ERASError(code, "RAS error no " + std::to_string(code));
    return ERASError(code, text);
}

void TagRas::ReadEntries()
{
    entries_.Clear();
    const auto fn = Function<EnumEntriesFn>("RasEnumEntriesA");
    if (!fn) return;
    ras::RASENTRYNAME names[kMaxEntries] = {};
    // Only the first element carries the structure size; bytes tells the platform the capacity of
    // the whole array.
    names[0].dwSize = sizeof(ras::RASENTRYNAME);
    DWORD bytes = sizeof names;
    DWORD count = 0;
    // On failure entries_ stays empty, so RASAvailable turns false and lastError_ keeps the code.
    lastError_ = fn(nullptr, nullptr, names, &bytes, &count);
    if (lastError_ != 0) return;
    for (DWORD i = 0; i < count && i < kMaxEntries; ++i) entries_.Add(names[i].szEntryName);
}

// --- state ----------------------------------------------------------------------

bool TagRas::IsConnected()
{
    const auto fn = Function<EnumConnectionsFn>("RasEnumConnectionsA");
    if (!fn) return false;
    ras::RASCONN connections[kMaxConnections] = {};
    connections[0].dwSize = sizeof(ras::RASCONN);
    DWORD bytes = sizeof connections;
    DWORD count = 0;
    // Any enumeration failure becomes an ERASError with the platform's text.
    if (const DWORD rc = fn(connections, &bytes, &count)) throw Error(rc);
    if (count > kMaxConnections) count = kMaxConnections;
    int match = -1;
    // The entry's own connection counts too, whoever dialled it.
    for (DWORD i = 0; i < count && match < 0; ++i)
        if (!service_.empty() && service_ == connections[i].szEntryName) match = static_cast<int>(i);
    // Only with ForceService false is an address match tried. Example: service_ "Office" and one
    // connection "Home" with an address give false when ForceService is true, and match 0 when it
    // is false.
    if (match < 0 && !ForceService && !MatchByAddress(connections, count, match)) return false;
    if (match < 0) return false;
    // A connection dialled here stays the one HangUp ends, even when another
    // one is found (another program's, which is not ours to hang up).
    if (!HoldsOwnConnection()) connection_ = connections[match].hrasconn;
    return true;
}

// Any connection with an IP address; false when the platform cannot tell.
bool TagRas::MatchByAddress(const ras::RASCONN* connections, DWORD count, int& match)
{
    const auto fn = Function<ProjectionInfoFn>("RasGetProjectionInfoA");
    if (!fn) return false;
    for (DWORD i = 0; i < count && match < 0; ++i) {
        ras::RASPPPIP ip{};
        ip.dwSize = sizeof ip;
        DWORD bytes = sizeof ip;
        // A failing query for any connection throws, even when a later one would have matched.
        if (const DWORD rc = fn(connections[i].hrasconn, kProjectionPppIp, &ip, &bytes)) throw Error(rc);
        if (ip.szIpAddress[0] != '\0') match = static_cast<int>(i);
    }
    return match >= 0;
}

// --- dialling --------------------------------------------------------------------

void TagRas::Dial()
{
    // Already up, or no entry to dial: connected_ is set without dialledHere_, so a later HangUp
    // leaves that connection alone.
    if (IsConnected() || service_.empty()) {
        connected_ = true;
        dialledHere_ = false;
        return;
    }
    const auto getParams = Function<GetDialParamsFn>("RasGetEntryDialParamsA");
    const auto setParams = Function<SetDialParamsFn>("RasSetEntryDialParamsA");
    const auto dial = Function<DialFn>("RasDialA");
    // Without these entry points nothing is dialled and the flags stay as they were.
    if (!getParams || !setParams || !dial) return;
    dialledHere_ = true;
    connection_ = nullptr;
    // The window handlers and WaitForDial read these flags, so a previous dial's outcome must not
    // leak into this one.
    connected_ = canceled_ = timedOut_ = false;
    dialError_ = 0;

    ras::RASDIALPARAMS params{};
    params.dwSize = sizeof params;
    CopyText(params.szEntryName, service_);
    BOOL hasPassword = FALSE;
    if (const DWORD rc = getParams(nullptr, &params, &hasPassword)) throw Error(rc);
    // Password is stored only when the phone book holds none; RemovePassword goes to the platform
    // along with it.
    if (!hasPassword) {
        CopyText(params.szPassword, Password);
        if (const DWORD rc = setParams(nullptr, &params, RemovePassword)) throw Error(rc);
    }
    // connection_ can hold a handle even when the call fails; HangUp releases it before the error
    // is thrown.
    if (const DWORD rc = dial(nullptr, nullptr, &params, kNotifyByWindow, window_, &connection_)) {
        HangUp();
        throw Error(rc);
    }
    WaitForDial();
    if (MinimizeAtConnect) MinimizeDialWindow();
}

void TagRas::WaitForDial()
{
    timer_.Start(TimeOut);
    // A false return from PumpUntil is treated as a cancel.
    if (!PumpUntil([this] { return connected_ || dialError_ != 0 || canceled_ || timedOut_; })) canceled_ = true;
    timer_.Stop();
    // A dial error takes precedence over a cancel or a timeout, and only that case hangs up here.
    if (dialError_ != 0) {
        const unsigned code = dialError_;
        HangUp();
        throw Error(code);
    }
    if (canceled_) throw ECanceledError();
    if (timedOut_) throw ETimedOutError();
}

// The platform's dial progress box is a dialog window of another program.
// The program's own forms are dialog windows too: they are left alone (a
// hidden one would be shown by the command).
void TagRas::MinimizeDialWindow()
{
    // Gives the progress box time to appear before the search.
    Sleep(1000);
    for (HWND w = FindWindowExA(nullptr, nullptr, "#32770", nullptr); w;
         w = FindWindowExA(nullptr, w, "#32770", nullptr)) {
        DWORD process = 0;
        GetWindowThreadProcessId(w, &process);
        if (process == GetCurrentProcessId()) continue;
        // Only the first dialog window of another process is minimised.
        SendMessageA(w, WM_SYSCOMMAND, kMinimizeCommand, 0);
        return;
    }
}

void TagRas::HangUp()
{
    const auto fn = Function<HangUpFn>("RasHangUpA");
    if (!fn) return;
    // Without a handle there is nothing to end, and nothing to report.
    if (RASAvailable() && HoldsOwnConnection()) {
        fn(connection_);
        FireEvent(OnDisconnected);
    }
    // The state is cleared even when nothing was hung up.
    connected_ = false;
    connection_ = nullptr;
}

void TagRas::Disconnect()
{
    HangUp();
    // Set after HangUp so that a WaitForDial still pumping messages stops with ECanceledError.
    canceled_ = true;
}

std::string TagRas::StatusText(unsigned state) const
{
    char text[256] = {};
    if (library_) LoadStringA(library_, StatusResource(state), text, sizeof text);
    return text;
}

// --- the hidden window -------------------------------------------------------------

LRESULT CALLBACK TagRas::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Until the window's user data holds the component, every message goes to the default handler.
    auto* self = reinterpret_cast<TagRas*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (self && msg == WM_TIMER) {
        // Tick reports when the countdown started by WaitForDial has run out.
        if (self->timer_.Tick()) self->timedOut_ = true;
        return 0;
    }
    if (self && msg == self->dialEventMessage_) {
        // A failure here goes to the application's handler, not into the system.
        Application.Guard("TagRas", [&] {
            self->DialEvent(static_cast<unsigned>(wParam), static_cast<unsigned>(lParam));
        });
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void TagRas::DialEvent(unsigned state, unsigned error)
{
    FireEvent(OnStatusChange, StatusText(state));
    // Once connected, later events cannot clear connected_.
    if (!connected_) connected_ = state == kStateConnected;
    if (error == 0) return;
    dialError_ = error;
    lastError_ = error;
    // An error after the connection is up is thrown into Application.Guard rather than only
    // recorded.
    if (connected_) throw Error(error);
}

// --- Service ------------------------------------------------------------------------

void TagRas::SetService(const std::string& value)
{
    // An empty name is always accepted; any other name is checked against RAS availability, the
    // connection state and the phone book, in that order.
    if (value.empty()) {
        service_.clear();
        return;
    }
    if (!RASAvailable()) {
        MessageDlg("TagRas component was unable to detect\rRAS on your system.", mtError, mbOK, 0);
        return;
    }
    if (connected_) {
        MessageDlg("This property can be set only before\restablishing the connection", mtError, mbOK, 0);
        return;
    }
    ReadEntries();
    if (entries_.IndexOf(value) < 0) {
        MessageDlg("Invalid service name", mtError, mbOK, 0);
        // An unknown name clears service_ rather than keeping the previous entry.
        service_.clear();
        return;
    }
    service_ = value;
}
