/*
 * Lets components wait without spinning. CreateHiddenWindow gives a component a message-only
 * window whose procedure finds the component in the user data. PumpUntil alternates message
 * processing with blocking waits until a condition holds or the application ends, and
 * CountdownTimer counts seconds on such a window's one-second timer.
 */
#include "forms/message_pump_win32.h"

#include "forms/application_win32.h"

namespace {

const char kWindowClass[] = "QuilloHiddenComponent";

}  // namespace

HWND CreateHiddenWindow(WNDPROC proc, void* owner)
{
    // The class is registered once per process with the default procedure; each window then gets
    // its own procedure below.
    static const bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = kWindowClass;
        return RegisterClassA(&wc) != 0;
    }();
    (void)registered;
    const HWND window = CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        GetModuleHandleA(nullptr), nullptr);
    // The owner is stored before the procedure is swapped in, so the new procedure can find its
    // owner on the first message it receives.
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
    return window;
}

bool PumpUntil(const std::function<bool()>& done)
{
    for (;;) {
        Application.ProcessMessages();
        if (done()) return true;
        if (Application.Terminated()) return false;
        // Sleep until the next message instead of polling: the flags can only
        // change when one is processed.
        Application.WaitForMessage(kWaitSliceMs);
    }
}

void CountdownTimer::Start(int seconds)
{
    countdown_ = seconds;
    armed_ = true;
    if (ticking_) return;
    SetTimer(window_, id_, 1000, nullptr);
    ticking_ = true;
}

bool CountdownTimer::Tick()
{
    if (!armed_) {
        EndTicking();
        return false;
    }
    // Start(3) makes the first two ticks return false and the third return true as the count
    // reaches 0.
    if (--countdown_ > 0) return false;
    armed_ = false;
    EndTicking();
    return true;
}

void CountdownTimer::EndTicking()
{
    if (!ticking_) return;
    KillTimer(window_, id_);
    ticking_ = false;
}
