// File names that arrive in mail (begin lines, MIME headers) are untrusted:
// attachments keep them as they came, and every file is saved under the name
// made here.
#pragma once

#include <string>
#include <string_view>

// A plain file name for saving `name` inside a folder: only the part after
// the last "\", "/" or ":" (so no folder, drive letter or stream name), with
// invisible format characters (a right-to-left override, joiners) removed,
// control characters and the characters Windows refuses (< > " | ? *)
// replaced by "_", trailing dots and blanks removed, and a device name
// (CON, PRN, AUX, NUL, COM0..9, LPT0..9, with or without an extension)
// given a leading "_". What is left empty, "." and ".." included, becomes
// `fallback`.
std::string SafeFileName(std::string_view name, std::string_view fallback = "attachment");
