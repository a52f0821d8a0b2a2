#include "incoming/decoder_wizard_win32.h"

#include "resource.h"

TfrmDecode* frmDecode = nullptr;

TfrmDecode::TfrmDecode() : Form("TfrmDecode", IDD_DECODE) {}
