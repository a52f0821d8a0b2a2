/*
 * Defines the tip window's global pointer and binds the class to its dialog.
 */
#include "shell/Tips.h"

#include "../../resources/resource.h"

TfrmTips* frmTips = nullptr;

TfrmTips::TfrmTips() : Form("TfrmTips", IDD_TIPS) {}
