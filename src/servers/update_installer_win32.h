// Update files copied to the clipboard: the data files they carry replace
// the program folder's, and the program restarts to read them. An update
// that comes while a request is being sent waits until the send has ended.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

class UpdateInstaller {
public:
    // What the installer needs of the window.
    struct Window {
        std::function<bool()> sendBusy;
        std::function<HWND()> handle;  // owns the restart notice
        std::function<void()> restart;  // does not return
    };

    explicit UpdateInstaller(Window window) : window_(std::move(window)) {}

    // A copied text: installed when it is an update, refused with a reason.
    void Process(const std::string& text);
    // The update that waited for a send, once nothing is being sent.
    void ProcessPending();
    // An install cut short by a crash is finished or rolled back before
    // any data file is read.
    void Settle();

private:
    Window window_;
    std::string pending_;
};
