// The clipboard's plain text. A clipboard that another program keeps open
// is a failure here, not an empty text: a caller that takes the text as
// input must not mistake the one for the other.
#pragma once

#include <string>

namespace clipboard {

// The text on the clipboard (CF_TEXT); empty when it holds none.
std::string Text();
// Empties the clipboard.
void Clear();
// Replaces what the clipboard holds with `text`.
void SetText(const std::string& text);

}  // namespace clipboard
