// The timer's automatic sending: while "Queue for an active connection" is
// chosen and a dial-up connection is up, each tick sends the queue. After
// a failed flush it waits until the queue or the settings change or the
// connection comes up again, so the user gets no report every tick.
#pragma once

#include <functional>
#include <string>

class AutoSender {
public:
    // What the sender needs of the window.
    struct Window {
        // The queue is to go now: the mode is chosen, it is not empty, and
        // nothing else is being sent.
        std::function<bool()> due;
        std::function<bool()> connected;
        std::function<bool()> flushQueue;  // false when an entry failed
        // The tray shows sending (true) or the state again (false).
        std::function<void(bool sending)> showSending;
        // What a user changes to make another flush worth trying.
        std::function<std::string()> state;
    };

    explicit AutoSender(Window window) : window_(std::move(window)) {}

    // One tick's step: true when it sent the queue through.
    bool Tick();

private:
    void Pause();

    Window window_;
    // The step's own report keeps the timer ticking: no second step starts
    // inside it.
    bool sending_ = false;
    bool paused_ = false;
    std::string pausedState_;
    bool sawNoConnection_ = false;
};
