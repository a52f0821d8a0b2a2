/*
 * Selects combo box items by exact text, or falls back to the first item.
 */
#include "forms/combo_selection_win32.h"

void SelectComboItem(const std::string& text, ComboBox& combo)
{
    const Strings& items = combo.Items();
    const int n = items.Count();
    // Every item is compared and each match is selected in turn, so the last match wins.
    for (int i = 0; i < n; ++i)
        if (items.Get(i) == text) combo.SetItemIndex(i);
}

void EnsureComboSelection(ComboBox& combo)
{
    if (combo.ItemIndex() < 0 && combo.Items().Count() > 0) combo.SetItemIndex(0);
}
