// The decoder wizard that joins multi-part uuencoded replies.
#pragma once

#include "forms/form_win32.h"

class TfrmDecode : public Form {
public:
    TfrmDecode();
};

extern TfrmDecode* frmDecode;
