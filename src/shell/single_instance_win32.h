// Only one copy of Quillo runs: a second start brings the first copy's
// window forward and ends itself, unless a flag file allows the duplicate.
#pragma once

#include <windows.h>

#include <string>

class TPreviousInstance {
public:
    // Creates the mutex named after the executable's file name.
    TPreviousInstance();
    ~TPreviousInstance();
    TPreviousInstance(const TPreviousInstance&) = delete;
    TPreviousInstance& operator=(const TPreviousInstance&) = delete;

    bool PreviousExists() const { return previousExists_; }
    // The executable's name without its last four characters when it holds
    // ".EXE"; empty otherwise.
    const std::string& WindowTitle() const { return windowTitle_; }

private:
    HANDLE mutex_ = nullptr;
    bool previousExists_ = false;
    std::string windowTitle_;
};

// Set by the program entry; without it every copy counts as the first.
extern TPreviousInstance* PreviousInstance;

// The message a second copy sends the first one's application window to
// bring its main window forward.
UINT BringForwardMessage();

class TJustOne32 {
public:
    // Ends this process at once when another copy runs and no duplicate is
    // allowed; otherwise returns.
    TJustOne32();
};
