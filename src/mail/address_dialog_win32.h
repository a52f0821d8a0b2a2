// The modal dialog that edits one mail address: its display name and its
// mailbox. TmsMailAddress::Edit opens it in the Windows build.
#pragma once

#include "forms/form_win32.h"
#include "mail/message_parts.h"

class TMailAddressDlg : public Form {
public:
    TMailAddressDlg();
    Edit NameEdit, AddressEdit;
    Button OKBtn, CancelBtn;

    // The address the dialog works on: filled into the edits when shown,
    // and given the edits' texts on OK.
    TmsMailAddress Address;

    // Shows the dialog modally; true when it was closed with OK.
    bool Execute();

protected:
    void BindControls() override;
};

// Opens the dialog on a copy of `address`; on OK the texts are assigned back
// (each cut at 255 characters) and the result is true. Cancel changes nothing.
bool EditMailAddress(TmsMailAddress& address);
