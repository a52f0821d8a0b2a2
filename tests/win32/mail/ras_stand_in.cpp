// A stand-in for the dial-up networking library: its entry points replay
// the phone book, connections and dial events of a script that the tests set
// through StandInScript, and record every call for StandInCalls.
//
// The structures are read and written at the byte offsets of the platform's
// RAS 4.0 layout, independently of the component's own declarations, so a
// layout mistake on either side shows up as wrong data.
#include "win32/mail/ras_stand_in.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

rasstandin::Script script{};
std::string calls;

constexpr DWORD kBufferTooSmall = 603;  // ERROR_BUFFER_TOO_SMALL
constexpr DWORD kInvalidSize = 632;     // ERROR_INVALID_SIZE
constexpr DWORD kInvalidHandle = 6;     // ERROR_INVALID_HANDLE
constexpr DWORD kProjectionPppIp = 0x8021;

// Sizes and field offsets of the RAS 4.0 structures.
constexpr DWORD kConnSize = 412, kConnHandle = 4, kConnEntry = 8;
constexpr DWORD kEntryNameSize = 264, kEntryNameText = 4;
constexpr DWORD kParamsSize = 1052, kParamsEntry = 4, kParamsUser = 519, kParamsPassword = 776;
constexpr DWORD kPppIpSize = 24, kPppIpAddress = 8;

char* At(void* base, DWORD offset) { return static_cast<char*>(base) + offset; }

DWORD SizeField(const void* p) { return *static_cast<const DWORD*>(p); }

void PutText(void* base, DWORD offset, const char* text)
{
    std::strcpy(At(base, offset), text);
}

void Record(const std::string& line) { calls += line + "\n"; }

const rasstandin::Connection* FindConnection(HANDLE handle)
{
    for (int i = 0; i < script.connectionCount; ++i)
        if (script.connections[i].handle == reinterpret_cast<DWORD>(handle)) return &script.connections[i];
    return nullptr;
}

// Fills `n` records of `size` bytes from `first` on, as the enumerations do:
// the caller's first size field tells the layout it expects, `bytes` the room.
DWORD Enumerate(void* first, DWORD size, DWORD error, int n, DWORD* bytes, DWORD* count,
                void (*fill)(void* record, int index))
{
    if (SizeField(first) != size) return kInvalidSize;
    if (error) return error;
    if (*bytes < n * size) return kBufferTooSmall;
    for (int i = 0; i < n; ++i) {
        void* record = At(first, i * size);
        *static_cast<DWORD*>(record) = size;
        fill(record, i);
    }
    *count = n;
    return 0;
}

}  // namespace

// Exported under their plain names (the link drops the "@bytes" suffixes).
#define EXPORT __declspec(dllexport)

extern "C" {

EXPORT void WINAPI StandInScript(const rasstandin::Script* s)
{
    script = *s;
    calls.clear();
}

EXPORT void WINAPI StandInCalls(char* text, int size)
{
    std::snprintf(text, size, "%s", calls.c_str());
}

EXPORT DWORD WINAPI RasEnumEntriesA(const char*, const char*, void* names, DWORD* bytes, DWORD* count)
{
    Record("RasEnumEntriesA");
    return Enumerate(names, kEntryNameSize, script.entriesError, script.entryCount, bytes, count,
                     [](void* name, int i) { PutText(name, kEntryNameText, script.entries[i]); });
}

EXPORT DWORD WINAPI RasEnumConnectionsA(void* connections, DWORD* bytes, DWORD* count)
{
    Record("RasEnumConnectionsA");
    return Enumerate(connections, kConnSize, script.connectionsError, script.connectionCount, bytes, count,
                     [](void* c, int i) {
                         *reinterpret_cast<DWORD*>(At(c, kConnHandle)) = script.connections[i].handle;
                         PutText(c, kConnEntry, script.connections[i].entry);
                     });
}

EXPORT DWORD WINAPI RasGetProjectionInfoA(HANDLE connection, DWORD projection, void* info, DWORD* bytes)
{
    Record("RasGetProjectionInfoA " + std::to_string(reinterpret_cast<DWORD>(connection)));
    if (projection != kProjectionPppIp) return ERROR_INVALID_PARAMETER;
    if (SizeField(info) != kPppIpSize || *bytes < kPppIpSize) return kInvalidSize;
    if (script.projectionError) return script.projectionError;
    const auto* c = FindConnection(connection);
    if (!c) return kInvalidHandle;
    PutText(info, kPppIpAddress, c->ip);
    return 0;
}

EXPORT DWORD WINAPI RasGetEntryDialParamsA(const char*, void* params, BOOL* hasPassword)
{
    Record(std::string("RasGetEntryDialParamsA ") + At(params, kParamsEntry));
    if (SizeField(params) != kParamsSize) return kInvalidSize;
    if (script.getParamsError) return script.getParamsError;
    PutText(params, kParamsUser, "user");
    PutText(params, kParamsPassword, script.storedPassword ? "stored" : "");
    *hasPassword = script.storedPassword;
    return 0;
}

EXPORT DWORD WINAPI RasSetEntryDialParamsA(const char*, void* params, BOOL removePassword)
{
    Record(std::string("RasSetEntryDialParamsA ") + At(params, kParamsEntry) +
           " password=" + At(params, kParamsPassword) + " remove=" + std::to_string(removePassword));
    return script.setParamsError;
}

EXPORT DWORD WINAPI RasDialA(void*, const char*, void* params, DWORD notifierType, void* notifier,
                      HANDLE* connection)
{
    char type[16];
    std::snprintf(type, sizeof type, "%lX", notifierType);
    Record(std::string("RasDialA ") + At(params, kParamsEntry) + " user=" + At(params, kParamsUser) +
           " password=" + At(params, kParamsPassword) + " notifier=" + type);
    if (SizeField(params) != kParamsSize) return kInvalidSize;
    *connection = reinterpret_cast<HANDLE>(script.dialHandle);
    if (script.dialError) return script.dialError;
    const UINT message = RegisterWindowMessageA("RASDIALEVENT");
    for (int i = 0; i < script.eventCount; ++i)
        PostMessageA(static_cast<HWND>(notifier), message, script.events[i].state, script.events[i].error);
    return 0;
}

EXPORT DWORD WINAPI RasHangUpA(HANDLE connection)
{
    Record("RasHangUpA " + std::to_string(reinterpret_cast<DWORD>(connection)));
    return 0;
}

EXPORT DWORD WINAPI RasGetErrorStringA(UINT code, char* text, DWORD size)
{
    if (code == script.silentError) return ERROR_INVALID_PARAMETER;
    std::snprintf(text, size, "Dial-up error %u", code);
    return 0;
}

}  // extern "C"
