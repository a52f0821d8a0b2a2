/*
 * Keeps one icon in the notification area and routes the shell's mouse notifications for it to
 * handlers. The constructor makes a hidden tool window whose user data points back at the icon, so
 * WndProc can hand the callback message to Notification, which runs the matching handler inside
 * Application.Guard. Every change builds a fresh record from the fields through Record and passes
 * it to ShellNotify. Update sends it to the shell only while the icon is active. The destructor
 * removes the icon before it destroys the window.
 */
#include "shell/tray_icon_win32.h"

#include <cstring>

namespace {

const char kWindowClass[] = "QuilloTaskIcon";

}  // namespace

TTaskIcon::ShellCall& TTaskIcon::DefaultShellNotify()
{
    // A function-local static, so icons made after a test replaces it start with the replacement;
    // each icon copies it into ShellNotify at construction.
    static ShellCall call = Shell_NotifyIconA;
    return call;
}

TTaskIcon::TTaskIcon() : ShellNotify(DefaultShellNotify())
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = WndProc;
    wc.hInstance = Application.Instance();
    wc.lpszClassName = kWindowClass;
    RegisterClassA(&wc);
    hwnd_ = CreateWindowExA(WS_EX_TOOLWINDOW, kWindowClass, "", WS_POPUP, 0, 0, 0, 0, nullptr,
                            nullptr, Application.Instance(), nullptr);
    // Until this runs, the user data is null, so messages sent while the window is created go to
    // DefWindowProcA.
    SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TTaskIcon::~TTaskIcon()
{
    // Removes the icon while the window named in its record still exists.
    if (active_) SetActive(false);
    if (icon_) DestroyIcon(icon_);
    DestroyWindow(hwnd_);
}

NOTIFYICONDATAA TTaskIcon::Record() const
{
    NOTIFYICONDATAA r{};
    r.cbSize = kRecordSize;
    r.hWnd = hwnd_;
    r.uID = id_;
    r.uFlags = kFlags;
    r.uCallbackMessage = kCallbackMessage;
    r.hIcon = icon_;
    // The tip field holds 64 bytes with its terminating zero.
    std::strncpy(r.szTip, tip_.c_str(), 63);
    return r;
}

void TTaskIcon::SetActive(bool active)
{
    if (active == active_) return;
    NOTIFYICONDATAA r = Record();
    // If the shell refuses, active_ keeps its old value, so a later call with the same value tries
    // again.
    if (ShellNotify(active ? NIM_ADD : NIM_DELETE, &r)) active_ = active;
}

void TTaskIcon::Update()
{
    if (!active_) return;
    NOTIFYICONDATAA r = Record();
    ShellNotify(NIM_MODIFY, &r);
}

void TTaskIcon::ShowBalloon(const std::string& title, const std::string& text)
{
    if (!active_) return;
    // Balloons need the later, longer record; the icon's own calls keep the
    // first one, which every shell knows.
    NOTIFYICONDATAA r = Record();
    r.cbSize = sizeof r;
    // Only the balloon members are flagged, so this modify leaves the icon and tip as they are.
    r.uFlags = NIF_INFO;
    std::strncpy(r.szInfoTitle, title.c_str(), sizeof r.szInfoTitle - 1);
    std::strncpy(r.szInfo, text.c_str(), sizeof r.szInfo - 1);
    r.dwInfoFlags = NIIF_INFO;
    r.uTimeout = 10000;
    ShellNotify(NIM_MODIFY, &r);
}

void TTaskIcon::SetIcon(HICON icon)
{
    if (icon_) DestroyIcon(icon_);
    // The icon keeps its own copy, so the caller may destroy its handle; a null icon clears it.
    icon_ = icon ? CopyIcon(icon) : nullptr;
    Update();
}

void TTaskIcon::SetTaskIconID(UINT id)
{
    id_ = id;
    Update();
}

void TTaskIcon::SetToolTip(const std::string& tip)
{
    const std::string cut = tip.substr(0, 64);
    // The comparison is made after cutting, so a new tip that matches the stored 64 characters
    // changes nothing.
    if (cut == tip_) return;
    tip_ = cut;
    Update();
}

void TTaskIcon::Notification(WPARAM id, LPARAM mouseMessage)
{
    // Notifications carrying another icon's id are ignored.
    if (id != id_) return;
    auto fire = [](const std::function<void()>& handler) {
        if (handler) Application.Guard("TTaskIcon", handler);
    };
    switch (mouseMessage) {
    case WM_MOUSEMOVE: fire(OnMouseMove); break;
    case WM_LBUTTONUP: fire(OnClick); break;
    case WM_LBUTTONDBLCLK: fire(OnDblClick); break;
    case WM_RBUTTONUP:
        if (OnRightClick) {
            POINT p{};
            // The position is read when the release is handled, in screen coordinates.
            GetCursorPos(&p);
            fire([&] { OnRightClick(VK_RBUTTON, ShiftState{}, p.x, p.y); });
        }
        break;
    default: break;
    }
}

LRESULT CALLBACK TTaskIcon::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto* icon = reinterpret_cast<TTaskIcon*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (icon && msg == kCallbackMessage) {
        icon->Notification(wParam, lParam);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}
