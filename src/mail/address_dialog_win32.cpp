/*
 * Implements the address dialog: EditMailAddress hands a copy of the address to a dialog, Execute
 * fills the two edits from it and shows the dialog modally, and only a close with OK copies the
 * edited texts back to the caller.
 */
#include "mail/address_dialog_win32.h"

#include "forms/dialogs_win32.h"
#include "resource.h"

TMailAddressDlg::TMailAddressDlg() : Form("TMailAddressDlg", IDD_MAILADDRESS) {}

void TMailAddressDlg::BindControls()
{
    Bind(NameEdit, IDC_NameEdit);
    Bind(AddressEdit, IDC_AddressEdit);
    Bind(OKBtn, IDC_AddressOk);
    Bind(CancelBtn, IDC_AddressCancel);
    OKBtn.SetDefault(true);
    OKBtn.OnClick = [this] { Close(mrOk); };
    CancelBtn.OnClick = [this] { Close(mrCancel); };
}

bool TMailAddressDlg::Execute()
{
    Create();
    NameEdit.SetText(Address.Name());
    AddressEdit.SetText(Address.Address());
    NameEdit.SetFocus();
    if (ShowModal() != mrOk) return false;
    Address.SetName(NameEdit.Text());
    Address.SetAddress(AddressEdit.Text());
    return true;
}

bool EditMailAddress(TmsMailAddress& address)
{
    TMailAddressDlg dialog;
    // The dialog works on its own copy, so Cancel leaves the caller's address as it was.
    dialog.Address.Assign(address);
    if (!dialog.Execute()) return false;
    address.Assign(dialog.Address);
    return true;
}

// The core declares the member; the dialog that serves it lives here.
bool TmsMailAddress::Edit() { return EditMailAddress(*this); }
