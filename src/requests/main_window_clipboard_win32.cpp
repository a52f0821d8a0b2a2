// The clipboard watcher: the main window is a viewer in the clipboard
// chain; a copied URL becomes a request, a copied update refreshes the data.
#include "forms/clipboard_win32.h"
#include "requests/request_rules.h"
#include "base/debug_log.h"
#include "requests/request_state.h"
#include "shell/main_window_win32.h"

namespace {

// A hung viewer further down the chain must not hang this program.
constexpr UINT kPassOnTimeoutMs = 2000;
// A clipboard text is taken for a URL only up to this length; it is logged
// (in super debug mode) only below the other.
constexpr std::size_t kMaxUrlLength = 512;
constexpr std::size_t kMaxLoggedLength = 1024;
// Posted to the window itself: the work on a notice is done after the
// notice has returned, so no other program waits for it.
constexpr UINT WM_CLIPBOARDWORK = WM_APP + 1;

}  // namespace

void TfrmProps::JoinClipboardChain()
{
    NextClipboardViewer = SetClipboardViewer(Handle());
    inClipboardChain_ = true;
}

void TfrmProps::LeaveClipboardChain()
{
    if (!inClipboardChain_) return;
    inClipboardChain_ = false;
    ChangeClipboardChain(Handle(), NextClipboardViewer);
}

LRESULT TfrmProps::PassOnClipboardNotice(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!NextClipboardViewer || NextClipboardViewer == Handle()) return 0;
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(NextClipboardViewer, msg, wParam, lParam, SMTO_ABORTIFHUNG, kPassOnTimeoutMs, &answer);
    return static_cast<LRESULT>(answer);
}

LRESULT TfrmProps::ClipboardChainChanged(HWND leaving, HWND following)
{
    if (leaving == NextClipboardViewer) {
        NextClipboardViewer = following;
        return 0;
    }
    return PassOnClipboardNotice(WM_CHANGECBCHAIN, reinterpret_cast<WPARAM>(leaving),
                                 reinterpret_cast<LPARAM>(following));
}

LRESULT TfrmProps::ClipboardChanged()
{
    const LRESULT answer = PassOnClipboardNotice(WM_DRAWCLIPBOARD, 0, 0);
    WriteDebugLog("CB change detected");
    // Until the settings are valid (the text on the clipboard at start-up
    // included) a notice is only logged.
    if (!SettingsValid) return answer;
    // The text is taken now: by the time the posted work runs, a later copy
    // may have replaced it.
    try {
        copiedTexts_.push_back(clipboard::Text());
        PostMessageA(Handle(), WM_CLIPBOARDWORK, 0, 0);
    } catch (const std::exception& e) {
        // Another program keeps the clipboard open: this copy is missed.
        WriteDebugLog(std::string("CB not read: ") + e.what());
    }
    return answer;
}

void TfrmProps::ScreenClipboard()
{
    Application.ProcessMessages();
    if (copiedTexts_.empty()) return;
    const std::string text = std::move(copiedTexts_.front());
    copiedTexts_.pop_front();
    if (SuperDebug && text.size() < kMaxLoggedLength) WriteDebugLog("CB<<<" + text + ">>>");
    ProcessUpdateFile(text);
    if (text.size() <= kMaxUrlLength && LooksLikeUrl(text)) CaptureUrl(text);
}

bool TfrmProps::HandleClipboardMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (msg) {
    case WM_DRAWCLIPBOARD:
        result = ClipboardChanged();
        return true;
    case WM_CHANGECBCHAIN:
        result = ClipboardChainChanged(reinterpret_cast<HWND>(wParam), reinterpret_cast<HWND>(lParam));
        return true;
    case WM_CLIPBOARDWORK:
        Application.Guard(ClassName(), [this] { ScreenClipboard(); });
        result = 0;
        return true;
    default:
        return false;
    }
}
