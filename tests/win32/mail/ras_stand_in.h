// The script of the stand-in dial-up library (ras_stand_in.dll), shared by
// the library and the tests that load it. Plain data only: the library has
// its own heap, so nothing that allocates crosses between the two.
#pragma once

#include <windows.h>

namespace rasstandin {

struct Connection {
    DWORD handle;
    char entry[257];
    char ip[16];  // empty: the connection has no IP address
};

// One dial event, posted to the notifier window when RasDialA is called.
struct Event {
    DWORD state;
    DWORD error;
};

struct Script {
    DWORD entriesError;  // RasEnumEntriesA's answer, 0 for success
    int entryCount;
    char entries[4][257];
    DWORD connectionsError;  // RasEnumConnectionsA's answer
    int connectionCount;
    Connection connections[4];
    DWORD projectionError;  // RasGetProjectionInfoA's answer
    BOOL storedPassword;    // the entry has a password of its own
    DWORD getParamsError, setParamsError;
    DWORD dialError;   // RasDialA's answer; the handle is given out all the same
    DWORD dialHandle;  // the connection handle RasDialA gives out
    int eventCount;
    Event events[8];
    DWORD silentError;  // RasGetErrorStringA fails for this code
};

// Replaces the script and forgets the calls recorded so far.
using ScriptFn = void WINAPI(const Script*);
// Copies the calls recorded so far, one line each, into `text`.
using CallsFn = void WINAPI(char* text, int size);

}  // namespace rasstandin
