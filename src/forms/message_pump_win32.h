// Waiting without spinning: hidden windows that receive a component's
// notifications, a pump that blocks between passes, and a countdown timer.
#pragma once

#include <windows.h>

#include <functional>

// A wait wakes at least this often even when no message comes; the
// one-second timer makes sure one does while a time-out runs.
inline constexpr DWORD kWaitSliceMs = 1000;

// A hidden message-only window whose messages go to `proc`, which finds
// `owner` in the window's user data.
HWND CreateHiddenWindow(WNDPROC proc, void* owner);

// Processes the application's messages until `done` holds, sleeping
// between passes until the next message arrives (or a second passes).
// False when the application is ending first: its pending quit would
// starve the timers, so such a wait could never end.
bool PumpUntil(const std::function<bool()>& done);

// A one-second timer on a window with a countdown in seconds. Starting it
// while it runs restarts only the countdown, not the timer's phase.
class CountdownTimer {
public:
    CountdownTimer(HWND& window, UINT_PTR id) : window_(window), id_(id) {}
    void Start(int seconds);
    void Stop();
    bool Running() const { return running_; }
    // One tick: true when the countdown has just run out (the timer stops).
    bool Tick();

private:
    HWND& window_;
    UINT_PTR id_;
    bool running_ = false;
    int countdown_ = 0;
};
