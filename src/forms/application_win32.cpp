/*
 * The global application object registers a hidden window that owns the forms and receives timer
 * ticks. It also runs the message loop. Each queued message goes through PreTranslate, which
 * allows key preview, mouse preview and dialog navigation, before it is translated and dispatched.
 * Event handlers, timer callbacks and OnMessage run inside Guard, so an exception reaches
 * OnException or a stop message box and never the system's window code. Timers are kept in a map
 * from their id to the Timer, which WndProc consults on each WM_TIMER. Initialize must run before
 * any timer is added, because SetTimer uses the window handle.
 */
#include "forms/application_win32.h"

#include "forms/dialogs_win32.h"
#include "forms/form_win32.h"

#include <stdexcept>

TApplication Application;

namespace {

const char kWindowClass[] = "QuilloApplication";

}  // namespace

TApplication::TApplication() = default;

void TApplication::Initialize(HINSTANCE instance)
{
    // A second call does nothing, so the class is registered and the window created only once.
    if (handle_) return;
    instance_ = instance;
    WNDCLASSA wc{};
    wc.lpfnWndProc = WndProc;
    wc.hInstance = instance;
    wc.lpszClassName = kWindowClass;
    RegisterClassA(&wc);
    // A hidden top-level window owns the forms, so they get no task-bar
    // button, and carries the timers.
    handle_ = CreateWindowExA(WS_EX_TOOLWINDOW, kWindowClass, Title.c_str(), WS_POPUP, 0, 0, 0, 0,
                              nullptr, nullptr, instance, nullptr);
}

LRESULT CALLBACK TApplication::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // WndProc is static, so it reaches timers and handlers through the global Application. A tick
    // whose id is no longer in the map is ignored.
    if (msg == WM_TIMER) {
        const auto it = Application.timers_.find(wParam);
        if (it != Application.timers_.end() && it->second->OnTimer) {
            Timer* timer = it->second;
            Application.Guard("TTimer", [timer] { timer->OnTimer(); });
        }
        return 0;
    }
    if (Application.OnMessage) {
        bool handled = false;
        Application.Guard("TApplication", [&] { handled = Application.OnMessage(msg, wParam, lParam); });
        if (handled) return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void TApplication::Guard(const std::string& senderClass, const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        HandleException(senderClass, e);
    } catch (...) {
        HandleException(senderClass, std::runtime_error("Unknown failure"));
    }
}

void TApplication::HandleException(const std::string& senderClass, const std::exception& failure)
{
    try {
        if (OnException) {
            OnException(senderClass, failure);
        } else {
            ShowMessageBox(failure.what(), mbkStop, MB_OK);
        }
    } catch (...) {
        // A failing report must not escape into the system's window code.
    }
}

bool TApplication::PreTranslate(MSG& msg)
{
    if (!msg.hwnd) return false;
    Form* form = FormOfWindow(msg.hwnd);
    if (!form) return false;
    // A key the form previews and claims is consumed here and never dispatched. A mouse press is
    // only shown to the form and still goes on.
    if ((msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) && form->PreviewKey(msg))
        return true;
    if (msg.message == WM_LBUTTONDOWN || msg.message == WM_RBUTTONDOWN || msg.message == WM_MBUTTONDOWN)
        form->PreviewMouse(msg);
    // IsDialogMessage gives the form Tab and arrow navigation between controls. A message it
    // handles is not dispatched again.
    return IsDialogMessageA(form->Handle(), &msg) != 0;
}

void TApplication::Dispatch(MSG& msg)
{
    if (PreTranslate(msg)) return;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
}

void TApplication::Run()
{
    if (MainForm && ShowMainForm) MainForm->Show();
    MSG msg;
    while (!terminated_) {
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        // GetMessage returns 0 for WM_QUIT and -1 on failure; both end the loop.
        if (got == 0 || got == -1) break;
        Dispatch(msg);
    }
    terminated_ = true;
}

void TApplication::ProcessMessages()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            terminated_ = true;
            // Leave the quit for the main loop to see.
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        Dispatch(msg);
    }
}

void TApplication::WaitForMessage(DWORD timeoutMs)
{
    // MWMO_INPUTAVAILABLE makes the wait return even for input that is already queued but was seen
    // earlier, so a pending message cannot stall it.
    MsgWaitForMultipleObjectsEx(0, nullptr, timeoutMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

void TApplication::Terminate()
{
    terminated_ = true;
    PostQuitMessage(0);
}

void TApplication::HelpContext(int context)
{
    if (OnHelp) Guard("TApplication", [&] { OnHelp(context); });
}

void TApplication::HelpFinder()
{
    HelpContext(0);
}

void TApplication::AddTimer(Timer* timer)
{
    // A timer keeps its id once it has one, so Restart reuses it. Ids start at 1 because 0 means
    // none.
    if (!timer->Id()) timer->SetId(nextTimerId_++);
    timers_[timer->Id()] = timer;
    // The timer is already in the map when SetTimer fails.
    if (!SetTimer(handle_, timer->Id(), timer->Interval(), nullptr))
        throw std::runtime_error("Not enough timers available");
}

void TApplication::RemoveTimer(Timer* timer)
{
    if (!timer->Id()) return;
    KillTimer(handle_, timer->Id());
    timers_.erase(timer->Id());
}

ShiftState CurrentShiftState()
{
    ShiftState s;
    // GetKeyState sets the high bit, which makes the value negative, when the key was down as of
    // the message being handled.
    s.shift = GetKeyState(VK_SHIFT) < 0;
    s.ctrl = GetKeyState(VK_CONTROL) < 0;
    s.alt = GetKeyState(VK_MENU) < 0;
    return s;
}

Timer::~Timer()
{
    if (enabled_) Application.RemoveTimer(this);
}

void Timer::SetInterval(UINT ms)
{
    interval_ = ms;
    // SetTimer applies only the interval it was given, so a running timer is re-registered to pick
    // up the new one.
    if (enabled_) Restart();
}

void Timer::SetEnabled(bool enabled)
{
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (enabled) Application.AddTimer(this);
    else Application.RemoveTimer(this);
}

void Timer::Restart()
{
    Application.RemoveTimer(this);
    Application.AddTimer(this);
}
