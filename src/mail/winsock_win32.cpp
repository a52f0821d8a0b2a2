/*
 * Binds the methods of the WinsockLibrary object to the functions of a sockets library loaded at
 * run time. Load loads the library once. Each method then asks Entry for its entry point by name
 * on every call, casts it through EntryAs to the matching signature and calls it. A missing
 * library or function therefore surfaces as EWinsockDLLError at the call rather than at start-up.
 * Unload, and the destructor through it, frees the library and clears the handle.
 */
#include "mail/winsock_win32.h"

#include <utility>

#include "base/string_table.h"

// Built with the default library name; nothing is loaded until Load is called, and the destructor
// unloads it at program exit.
TagWinsock WinsockLibrary;

namespace {

// The 1.1 entry points as wsock32.dll exports them.
using StartupFn = int WSAAPI(WORD, WSADATA*);
using NoArgIntFn = int WSAAPI();
using HostNameFn = int WSAAPI(char*, int);
using InetAddrFn = unsigned long WSAAPI(const char*);
using AsyncHostFn = HANDLE WSAAPI(HWND, unsigned, const char*, char*, int);
using AsyncServFn = HANDLE WSAAPI(HWND, unsigned, const char*, const char*, char*, int);
using CancelAsyncFn = int WSAAPI(HANDLE);
using SocketFn = SOCKET WSAAPI(int, int, int);
using AsyncSelectFn = int WSAAPI(SOCKET, HWND, unsigned, long);
using ConnectFn = int WSAAPI(SOCKET, const sockaddr*, int);
using TransferFn = int WSAAPI(SOCKET, char*, int, int);
using SendFn = int WSAAPI(SOCKET, const char*, int, int);
using CloseFn = int WSAAPI(SOCKET);
using SetOptionFn = int WSAAPI(SOCKET, int, int, const char*, int);
using HtonsFn = u_short WSAAPI(u_short);
using IsBlockingFn = BOOL WSAAPI();

std::string FunctionNotFound(const char* name)
{
    // Only the first "%s" is replaced with the function name; a text without one is returned
    // unchanged.
    std::string text = LoadStr(sFunctionNotFound);
    const auto at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, name);
    return text;
}

}  // namespace

HMODULE LoadLibraryQuietly(const std::string& name)
{
    // The previous error mode is restored straight after, so the change affects this one load
    // only.
    const UINT oldMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    HMODULE handle = LoadLibraryA(name.c_str());
    SetErrorMode(oldMode);
    // Handle values below 32 are treated like null, as failures.
    return reinterpret_cast<UINT_PTR>(handle) < 32 ? nullptr : handle;
}

TagWinsock::TagWinsock(std::string libraryName) : libraryName_(std::move(libraryName)) {}

TagWinsock::~TagWinsock() { Unload(); }

void TagWinsock::Load()
{
    // Calling Load again while loaded keeps the handle already held.
    if (Loaded()) return;
    handle_ = LoadLibraryQuietly(libraryName_);
    // handle_ stays null after a failed load, so Loaded stays false and later calls report the
    // library as not loaded.
    if (!handle_) throw EWinsockDLLError(LoadStr(sWinsockNotFound));
}

void TagWinsock::Unload()
{
    // Freeing only a loaded library, and clearing the handle afterwards, makes a second Unload, or
    // the destructor after one, do nothing.
    if (!Loaded()) return;
    FreeLibrary(handle_);
    handle_ = nullptr;
}

// The handle itself, not a separate flag, is the loaded state.
bool TagWinsock::Loaded() const { return reinterpret_cast<UINT_PTR>(handle_) > 32; }

FARPROC TagWinsock::Entry(const char* name, bool checkLoaded) const
{
    if (checkLoaded && !Loaded()) throw EWinsockDLLError(LoadStr(sWinsockNotLoaded));
    // With the check off and no handle, GetProcAddress is skipped, and the name is reported as a
    // missing function.
    const FARPROC entry = handle_ ? GetProcAddress(handle_, name) : nullptr;
    if (!entry) throw EWinsockDLLError(FunctionNotFound(name));
    return entry;
}

int TagWinsock::WSAStartup(WORD version, WSADATA* data)
{
    // Each wrapper repeats the lookup on every call and caches nothing, so a library unloaded in
    // between is noticed at the next call.
    return Function<StartupFn>("WSAStartup")(version, data);
}

int TagWinsock::WSACleanup() { return Function<NoArgIntFn>("WSACleanup")(); }

int TagWinsock::gethostname(char* name, int length)
{
    return Function<HostNameFn>("gethostname")(name, length);
}

unsigned long TagWinsock::inet_addr(const char* text)
{
    // Looked up without the "not loaded" test: a missing library reads as a
    // missing function.
    return Function<InetAddrFn>("inet_addr", false)(text);
}

HANDLE TagWinsock::WSAAsyncGetHostByName(HWND window, unsigned msg, const char* name, char* buffer,
                                         int length)
{
    return Function<AsyncHostFn>("WSAAsyncGetHostByName")(window, msg, name, buffer, length);
}

HANDLE TagWinsock::WSAAsyncGetServByName(HWND window, unsigned msg, const char* name,
                                         const char* protocol, char* buffer, int length)
{
    return Function<AsyncServFn>("WSAAsyncGetServByName")(window, msg, name, protocol, buffer, length);
}

int TagWinsock::WSACancelAsyncRequest(HANDLE request)
{
    return Function<CancelAsyncFn>("WSACancelAsyncRequest")(request);
}

SOCKET TagWinsock::socket(int family, int type, int protocol)
{
    return Function<SocketFn>("socket")(family, type, protocol);
}

int TagWinsock::WSAAsyncSelect(SOCKET s, HWND window, unsigned msg, long events)
{
    return Function<AsyncSelectFn>("WSAAsyncSelect")(s, window, msg, events);
}

int TagWinsock::connect(SOCKET s, const sockaddr* address, int length)
{
    return Function<ConnectFn>("connect")(s, address, length);
}

int TagWinsock::send(SOCKET s, const char* data, int length, int flags)
{
    return Function<SendFn>("send")(s, data, length, flags);
}

int TagWinsock::recv(SOCKET s, char* data, int length, int flags)
{
    return Function<TransferFn>("recv")(s, data, length, flags);
}

int TagWinsock::closesocket(SOCKET s) { return Function<CloseFn>("closesocket")(s); }

int TagWinsock::setsockopt(SOCKET s, int level, int name, const char* value, int length)
{
    return Function<SetOptionFn>("setsockopt")(s, level, name, value, length);
}

// Even this byte-order conversion goes through the library, so it too throws when the library is
// not loaded.
u_short TagWinsock::htons(u_short value) { return Function<HtonsFn>("htons")(value); }

int TagWinsock::WSAGetLastError() { return Function<NoArgIntFn>("WSAGetLastError")(); }

BOOL TagWinsock::WSAIsBlocking() { return Function<IsBlockingFn>("WSAIsBlocking")(); }

int TagWinsock::WSACancelBlockingCall() { return Function<NoArgIntFn>("WSACancelBlockingCall")(); }
