// Helpers for the Windows tests: build-tree paths seen from Wine and
// screenshots of windows.
#pragma once

#include <windows.h>

#include <string>

namespace wintest {

// A path of the Linux build tree as Wine sees it (drive Z: is the root).
std::string FromUnix(const std::string& path);

// The program as built, for tests that start it.
std::string QuilloExe();

// A file built beside the test program (the stand-in libraries).
std::string BesideTestProgram(const std::string& name);

// Saves what the screen shows of the window (frame included) as a 24-bit
// BMP under the build tree's screenshots folder; returns the file name.
std::string SaveScreenshot(HWND window, const std::string& name);

// Takes back Application.Terminate, so later tests keep a working
// message loop.
void UndoTerminate();

// Handles messages for about `ms` milliseconds, so windows paint.
void Pump(int ms = 200);

// The settings file as the profile functions find it: in the Windows folder.
std::string SettingsPath();

// Replaces the settings file with `text` (INI lines); empty text removes it.
void WriteSettings(const std::string& text);

// Copies data files of the source tree's data folder into `folder`.
void CopyDataFiles(const std::string& folder, std::initializer_list<const char*> names);

}  // namespace wintest
