/*
 * Defines the global form pointer, null until assigned, and the form's constructor.
 */
#include "incoming/Decode.h"

#include "../../resources/resource.h"

TfrmDecode* frmDecode = nullptr;

TfrmDecode::TfrmDecode() : Form("TfrmDecode", IDD_DECODE) {}
