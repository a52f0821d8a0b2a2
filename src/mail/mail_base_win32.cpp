/*
 * Connects and disconnects only when the socket's Connected state calls for it.
 */
#include "mail/mail_base_win32.h"

void TmsMailBase::Connect()
{
    if (Connected()) return;
    Open();
    Login();
}

void TmsMailBase::Disconnect()
{
    if (!Connected()) return;
    Logout();
    Close();
}
