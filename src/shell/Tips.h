// The tip-of-the-day window.
#pragma once

#include "forms/form.h"

class TfrmTips : public Form {
public:
    TfrmTips();
};

extern TfrmTips* frmTips;
