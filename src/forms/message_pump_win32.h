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
// while it runs restarts only the countdown, not the timer's phase. Stopping
// it only disarms the countdown; the timer itself ends at its next tick: a
// connection starts and stops the countdown around every command, and under
// Wine each SetTimer and KillTimer is a round trip to its server.
class CountdownTimer {
public:
    CountdownTimer(HWND& window, UINT_PTR id) : window_(window), id_(id) {}
    void Start(int seconds);
    void Stop() { armed_ = false; }
    bool Running() const { return armed_; }
    // One tick: true when the countdown has just run out (it stops then).
    bool Tick();

private:
    void EndTicking();
    HWND& window_;
    UINT_PTR id_;
    bool armed_ = false;
    bool ticking_ = false;
    int countdown_ = 0;
};
