/*
 * Moves ReplyWaitSettings to and from the group's controls: Fill shows them and builds the dial-up
 * list, and Take reads them back.
 */
#include "replies/reply_wait_page_win32.h"

#include "base/text_util.h"

void ReplyWaitPage::Fill(const ReplyWaitSettings& settings, const StringList& phoneBook)
{
    controls_.minutes.SetText(std::to_string(settings.Minutes));
    controls_.afterTimerSend.SetChecked(settings.AfterTimerSend);
    Strings& entries = controls_.dialEntry.Items();
    entries.Clear();
    entries.Add(kNoDialEntry);
    for (int i = 0; i < phoneBook.Count(); ++i) entries.Add(phoneBook.Get(i));
    // A saved entry the phone book no longer lists is appended, so it can still be selected.
    if (!settings.DialEntry.empty() && entries.IndexOf(settings.DialEntry) < 0) entries.Add(settings.DialEntry);
    controls_.dialEntry.SetItemIndex(settings.DialEntry.empty() ? 0 : entries.IndexOf(settings.DialEntry));
}

void ReplyWaitPage::Take(ReplyWaitSettings& settings) const
{
    int minutes = 0;
    if (TryStrToInt(Trim(controls_.minutes.Text()), minutes) && IsWaitMinutes(minutes))
        settings.Minutes = minutes;
    settings.AfterTimerSend = controls_.afterTimerSend.Checked();
    const int entry = controls_.dialEntry.ItemIndex();
    // Index 0, the "none" choice, and -1, no selection, both store an empty entry.
    settings.DialEntry = entry > 0 ? controls_.dialEntry.Items().Get(entry) : "";
}
