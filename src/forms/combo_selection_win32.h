// Choosing an item of a combo box by its text.
#pragma once

#include "forms/form_win32.h"

#include <string>

// Selects the last item equal to the text; with no match the selection stays.
void SelectComboItem(const std::string& text, ComboBox& combo);

// Selects the first item when none is selected.
void EnsureComboSelection(ComboBox& combo);
