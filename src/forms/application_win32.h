// The application object: title, help file, message loop and the one place
// where failures escaping an event handler are caught.
#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <map>
#include <string>

class Form;
class Timer;

// Ctrl, Alt and Shift as they stood when a key went down.
struct ShiftState {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
};

class TApplication {
public:
    TApplication();

    // Creates the hidden application window (owner of every form, so no form
    // gets a task-bar button). Call once before any form exists.
    void Initialize(HINSTANCE instance);

    std::string Title = "Quillo";
    // Opens the help for a context (0: the contents); the program installs it.
    std::function<void(int context)> OnHelp;
    // Whether Run shows the main form when the loop starts.
    bool ShowMainForm = true;
    Form* MainForm = nullptr;

    // Receives failures that no code caught, with the sender's class name.
    std::function<void(const std::string& senderClass, const std::exception& failure)> OnException;

    // Messages of the application window other than the timers'; return
    // true when handled.
    std::function<bool(UINT msg, WPARAM wParam, LPARAM lParam)> OnMessage;

    HINSTANCE Instance() const { return instance_; }
    // The hidden application window.
    HWND Handle() const { return handle_; }

    // Runs the message loop until Terminate.
    void Run();
    // One pass of the message queue: handles what is pending and returns.
    void ProcessMessages();
    // Blocks until a message arrives or `timeoutMs` passes; handles nothing.
    void WaitForMessage(DWORD timeoutMs = INFINITE);
    void Terminate();
    bool Terminated() const { return terminated_; }
    // Lets a message loop run again after Terminate (tests).
    void ResetTerminated() { terminated_ = false; }

    // Runs an event handler; a failure goes to OnException with `senderClass`.
    void Guard(const std::string& senderClass, const std::function<void()>& handler);
    void HandleException(const std::string& senderClass, const std::exception& failure);

    void HelpContext(int context);
    // The help's contents.
    void HelpFinder();

    // Timers tick through the application window.
    void AddTimer(Timer* timer);
    void RemoveTimer(Timer* timer);

    // Gives the form that previews keys, and the dialog that gets
    // keyboard navigation, their look at each queued message.
    bool PreTranslate(MSG& msg);

private:
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    void Dispatch(MSG& msg);

    HINSTANCE instance_ = nullptr;
    HWND handle_ = nullptr;
    bool terminated_ = false;
    std::map<UINT_PTR, Timer*> timers_;
    UINT_PTR nextTimerId_ = 1;
};

extern TApplication Application;

ShiftState CurrentShiftState();

// A periodic timer whose ticks run OnTimer on the user-interface thread.
class Timer {
public:
    Timer() = default;
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void SetInterval(UINT ms);
    UINT Interval() const { return interval_; }
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }
    std::function<void()> OnTimer;

    UINT_PTR Id() const { return id_; }
    void SetId(UINT_PTR id) { id_ = id; }

private:
    void Restart();
    UINT interval_ = 1000;
    bool enabled_ = false;
    UINT_PTR id_ = 0;
};
