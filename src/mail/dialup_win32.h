// The dial-up connection component over the Remote Access Service library,
// loaded at run time: tells whether a connection is up, dials a phone-book
// entry and hangs it up, and reports dial progress.
#pragma once

#include <windows.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "base/string_list.h"
#include "forms/message_pump_win32.h"
#include "mail/smtp_dialogue.h"
#include "mail/winsock_win32.h"

// The platform's structures in the layout of RAS version 4.0; their sizes
// are what the size fields carry.
namespace ras {

using HRASCONN = HANDLE;

struct RASCONN {
    DWORD dwSize;
    HRASCONN hrasconn;
    char szEntryName[257];
    char szDeviceType[17];
    char szDeviceName[129];
};

struct RASENTRYNAME {
    DWORD dwSize;
    char szEntryName[257];
};

struct RASDIALPARAMS {
    DWORD dwSize;
    char szEntryName[257];
    char szPhoneNumber[129];
    char szCallbackNumber[129];
    char szUserName[257];
    char szPassword[257];
    char szDomain[16];
};

struct RASPPPIP {
    DWORD dwSize;
    DWORD dwError;
    char szIpAddress[16];
};

static_assert(sizeof(RASCONN) == 412);
static_assert(sizeof(RASENTRYNAME) == 264);
static_assert(sizeof(RASDIALPARAMS) == 1052);
static_assert(sizeof(RASPPPIP) == 24);

}  // namespace ras

// A RAS call failed; the text is the platform's for the code.
class ERASError : public std::runtime_error {
public:
    ERASError(unsigned code, const std::string& text) : std::runtime_error(text), code_(code) {}
    unsigned Code() const { return code_; }

private:
    unsigned code_;
};

using TRASNotifyEvent = std::function<void(const std::string& rasStatusStr)>;

class TagRas {
public:
    // `libraryName` lets tests load a stand-in that lacks the entry points.
    explicit TagRas(std::string libraryName = "rasapi32.dll");
    ~TagRas();
    TagRas(const TagRas&) = delete;
    TagRas& operator=(const TagRas&) = delete;

    // The phone-book entry to use. Setting a name that RAS does not know
    // (or while connected, or with no RAS at all) shows why and keeps the old one.
    const std::string& Service() const { return service_; }
    void SetService(const std::string& value);
    // When false, any connection with an IP address counts as active.
    bool ForceService = true;
    bool MinimizeAtConnect = false;
    // Used when the entry has no stored password.
    std::string Password;
    bool RemovePassword = true;
    int TimeOut = 120;  // seconds for one dial
    TRASNotifyEvent OnStatusChange;
    TNotifyEvent OnDisconnected;

    const StringList& Entries() const { return entries_; }
    unsigned LastError() const { return lastError_; }

    bool IsConnected();
    // Makes sure Service is connected; ERASError, ECanceledError or ETimedOutError.
    void Dial();
    // Hangs up a connection this component dialled.
    void HangUp();
    // HangUp, and a dial in progress ends as cancelled.
    void Disconnect();
    bool RASAvailable() const { return entries_.Count() > 0; }
    // The platform's text for a dial state.
    std::string StatusText(unsigned state) const;

private:
    static LRESULT CALLBACK WindowProc(HWND, UINT, WPARAM, LPARAM);
    void DialEvent(unsigned state, unsigned error);
    void ReadEntries();
    bool MatchByAddress(const ras::RASCONN* connections, DWORD count, int& match);
    ERASError Error(unsigned code) const;
    // The entry point `name`, or null when the library lacks it.
    template <class Fn>
    Fn* Function(const char* name) const
    {
        return EntryAs<Fn>(library_ ? GetProcAddress(library_, name) : nullptr);
    }
    void WaitForDial();
    // A connection dialled here has not been hung up yet.
    bool HoldsOwnConnection() const { return dialledHere_ && connection_ != nullptr; }
    void MinimizeDialWindow();

    std::string service_;
    StringList entries_;
    HMODULE library_ = nullptr;
    UINT dialEventMessage_ = 0;
    HWND window_ = nullptr;
    ras::HRASCONN connection_ = nullptr;  // none
    unsigned lastError_ = 0;
    unsigned dialError_ = 0;
    CountdownTimer timer_{window_, 1};
    bool connected_ = false;
    bool dialledHere_ = false;
    bool canceled_ = false;
    bool timedOut_ = false;
};
