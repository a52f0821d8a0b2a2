// The Windows Sockets 1.1 library, loaded at run time: every call looks its
// entry point up by name at that moment, so a missing library or function
// is an exception rather than a failure to start.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <stdexcept>
#include <string>

// The library or one of its entry points is not there (sFunctionNotFound, sWinsockNotLoaded, sWinsockNotFound).
class EWinsockDLLError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Loads a library with the system's "file not found" box switched off;
// null when it cannot be loaded.
HMODULE LoadLibraryQuietly(const std::string& name);

// An entry point found by GetProcAddress as a function of type Fn.
template <class Fn>
Fn* EntryAs(FARPROC entry)
{
    return reinterpret_cast<Fn*>(reinterpret_cast<void*>(entry));
}

class TagWinsock {
public:
    // `libraryName` lets tests load a stand-in that lacks entry points.
    explicit TagWinsock(std::string libraryName = "wsock32.dll");
    ~TagWinsock();
    TagWinsock(const TagWinsock&) = delete;
    TagWinsock& operator=(const TagWinsock&) = delete;

    // Loads the library when it is not loaded; EWinsockDLLError sWinsockNotFound when
    // it cannot be found.
    void Load();
    void Unload();
    bool Loaded() const;

    int WSAStartup(WORD version, WSADATA* data);
    int WSACleanup();
    int gethostname(char* name, int length);
    unsigned long inet_addr(const char* text);
    HANDLE WSAAsyncGetHostByName(HWND window, unsigned msg, const char* name, char* buffer, int length);
    HANDLE WSAAsyncGetServByName(HWND window, unsigned msg, const char* name, const char* protocol,
                                 char* buffer, int length);
    int WSACancelAsyncRequest(HANDLE request);
    SOCKET socket(int family, int type, int protocol);
    int WSAAsyncSelect(SOCKET s, HWND window, unsigned msg, long events);
    int connect(SOCKET s, const sockaddr* address, int length);
    int send(SOCKET s, const char* data, int length, int flags);
    int recv(SOCKET s, char* data, int length, int flags);
    int closesocket(SOCKET s);
    int setsockopt(SOCKET s, int level, int name, const char* value, int length);
    u_short htons(u_short value);
    int WSAGetLastError();
    BOOL WSAIsBlocking();
    int WSACancelBlockingCall();

private:
    // The entry point `name`; sWinsockNotLoaded when the library is not loaded (unless
    // `checkLoaded` is false), sFunctionNotFound when the library lacks it.
    FARPROC Entry(const char* name, bool checkLoaded = true) const;
    template <class Fn>
    Fn* Function(const char* name, bool checkLoaded = true) const
    {
        return EntryAs<Fn>(Entry(name, checkLoaded));
    }

    std::string libraryName_;
    HMODULE handle_ = nullptr;
};

// The one library object of the program.
extern TagWinsock WinsockLibrary;
