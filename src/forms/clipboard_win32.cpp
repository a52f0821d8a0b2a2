/*
 * Reads, empties and sets the clipboard's CF_TEXT for the program, opened by the hidden
 * application window. Each operation opens the clipboard through Open and closes it again before
 * returning or throwing. Open retries briefly and then throws.
 */
#include "forms/clipboard_win32.h"

#include "base/scope_guard.h"
#include "forms/application_win32.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace clipboard {
namespace {

// Another program may hold the clipboard for a moment: a few tries.
void Open()
{
    // Ten tries with 20 ms sleeps wait about 200 ms in all before giving up.
    for (int tries = 0; tries < 10; ++tries) {
        if (OpenClipboard(Application.Handle())) return;
        Sleep(20);
    }
    throw std::runtime_error("Cannot open clipboard");
}

}  // namespace

std::string Text()
{
    Open();
    const ScopeExit close([] { CloseClipboard(); });
    const HANDLE data = GetClipboardData(CF_TEXT);
    const auto* bytes = data ? static_cast<const char*>(GlobalLock(data)) : nullptr;
    if (!bytes) return {};
    // Text from another program need not end in NUL: the block bounds it.
    std::string text(bytes, std::find(bytes, bytes + GlobalSize(data), '\0'));
    GlobalUnlock(data);
    return text;
}

void Clear()
{
    Open();
    const ScopeExit close([] { CloseClipboard(); });
    if (!EmptyClipboard()) throw std::runtime_error("Cannot empty clipboard");
}

void SetText(const std::string& text)
{
    // The block is filled before the clipboard is opened, which keeps the clipboard held only
    // briefly. The extra byte is the NUL that CF_TEXT expects.
    const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    if (!block) throw std::runtime_error("Out of memory for the clipboard");
    std::memcpy(GlobalLock(block), text.c_str(), text.size() + 1);
    GlobalUnlock(block);
    Open();
    const ScopeExit close([] { CloseClipboard(); });
    if (!EmptyClipboard() || !SetClipboardData(CF_TEXT, block)) {
        // Once SetClipboardData succeeds the system owns the block; only on failure is it freed
        // here.
        GlobalFree(block);
        throw std::runtime_error("Cannot set clipboard text");
    }
}

}  // namespace clipboard
