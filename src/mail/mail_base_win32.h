// The base of the mail components: a socket component with the pair of
// session steps that a protocol fills in, and the connect and disconnect
// operations built on them.
#pragma once

#include "mail/socket_win32.h"

class TmsMailBase : public TagSocket {
public:
    // When no socket is open: Open, then Login.
    void Connect();
    // When a socket is open: Logout, then Close.
    void Disconnect();

protected:
    // Connects and greets the server; empty here.
    virtual void Login() {}
    // Says goodbye to the server; empty here.
    virtual void Logout() {}
};
