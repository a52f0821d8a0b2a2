// An icon in the notification area, with its own hidden window for the
// shell's mouse notifications.
#pragma once

#include "forms/application_win32.h"

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <string>

class TTaskIcon {
public:
    // The first version of the notify record, as every shell knows it.
    static constexpr DWORD kRecordSize = 88;
    static constexpr UINT kCallbackMessage = WM_USER;  // 1024
    static constexpr UINT kFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;

    TTaskIcon();
    ~TTaskIcon();
    TTaskIcon(const TTaskIcon&) = delete;
    TTaskIcon& operator=(const TTaskIcon&) = delete;

    bool Active() const { return active_; }
    // Adds or removes the icon; the state changes only when the shell agrees.
    void SetActive(bool active);
    // Copies the image; updates the tray while active.
    void SetIcon(HICON icon);
    HICON Icon() const { return icon_; }
    void SetTaskIconID(UINT id);
    UINT TaskIconID() const { return id_; }
    // Keeps at most 64 characters; only a changed tip updates the tray.
    void SetToolTip(const std::string& tip);
    const std::string& ToolTip() const { return tip_; }
    HWND Handle() const { return hwnd_; }
    // A notice in a balloon beside the icon, while it is active. Texts are
    // cut to what the record holds (63 bytes of title, 255 of text).
    // An empty text takes a shown balloon away.
    void ShowBalloon(const std::string& title, const std::string& text);

    std::function<void()> OnClick, OnMouseMove, OnDblClick;
    // Button (always the right one), shift state (empty) and screen position.
    std::function<void(int button, ShiftState shift, int x, int y)> OnRightClick;

    using ShellCall = std::function<BOOL(DWORD message, NOTIFYICONDATAA* record)>;
    // The shell call of this icon; tests replace it to watch what reaches
    // the shell.
    ShellCall ShellNotify;
    // The shell call new icons start with: Shell_NotifyIconA unless a test
    // keeps its windows out of the real notification area.
    static ShellCall& DefaultShellNotify();

    // Handles the callback message (tests call it directly).
    void Notification(WPARAM id, LPARAM mouseMessage);

private:
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    NOTIFYICONDATAA Record() const;
    void Update();

    HWND hwnd_ = nullptr;
    bool active_ = false;
    HICON icon_ = nullptr;
    UINT id_ = 0;
    std::string tip_;
};
