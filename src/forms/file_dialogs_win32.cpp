/*
 * Picks files through the common open dialog with several files allowed, and lists the files of a
 * shell drop, in both cases as full paths. OpenFilesDialog asks the installed responder first and
 * shows the dialog only when there is none. ChosenPaths then splits the dialog's packed answer
 * into paths. SetFilesResponder and OpenFilesDialog share the responder held in one function-local
 * static.
 */
#include "forms/file_dialogs_win32.h"

#include <commdlg.h>
#include <shellapi.h>

namespace {

FilesResponder& Responder()
{
    static FilesResponder responder;
    return responder;
}

// The dialog's answer: one full path, or a folder followed by names, each
// ended by a NUL and the list by a second one.
std::vector<std::string> ChosenPaths(const std::vector<char>& buffer)
{
    std::vector<std::string> parts;
    // Each part is copied up to its NUL, and the pointer then skips that part and its NUL, so the
    // loop stops at the empty part made by the closing double NUL.
    for (const char* p = buffer.data(); *p; p += parts.back().size() + 1) parts.emplace_back(p);
    // A single part is already a full path, because with one selection the dialog returns the
    // folder and name joined.
    if (parts.size() <= 1) return parts;
    std::string folder = parts.front();
    // A folder such as "C:\" already ends in a backslash; "C:\docs" gets one, giving
    // "C:\docs\a.txt".
    if (folder.back() != '\\') folder += '\\';
    std::vector<std::string> paths;
    for (std::size_t i = 1; i < parts.size(); ++i) paths.push_back(folder + parts[i]);
    return paths;
}

}  // namespace

FilesResponder SetFilesResponder(FilesResponder responder)
{
    FilesResponder old = std::move(Responder());
    Responder() = std::move(responder);
    return old;
}

std::vector<std::string> OpenFilesDialog(HWND owner, const std::string& title, const char* filter)
{
    if (Responder()) return Responder()(title);
    // Room for a few hundred names at once.
    std::vector<char> buffer(1 << 16, '\0');
    OPENFILENAMEA dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter;
    dialog.lpstrFile = buffer.data();
    // One char less than the buffer means its last char is never written and stays NUL.
    dialog.nMaxFile = static_cast<DWORD>(buffer.size() - 1);
    dialog.lpstrTitle = title.c_str();
    dialog.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    // Cancelling or a failure, such as a selection too long for the buffer, yields no paths.
    if (!GetOpenFileNameA(&dialog)) return {};
    return ChosenPaths(buffer);
}

std::vector<std::string> DroppedFiles(HDROP drop)
{
    std::vector<std::string> paths;
    // The index 0xFFFFFFFF asks for the number of files in the drop.
    const UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        // With a null buffer the call returns the length without the NUL, so one more char leaves
        // room for it; the resize then trims to the length copied.
        std::string path(DragQueryFileA(drop, i, nullptr, 0) + 1, '\0');
        path.resize(DragQueryFileA(drop, i, path.data(), static_cast<UINT>(path.size())));
        if (!path.empty()) paths.push_back(std::move(path));
    }
    // DragFinish releases the drop handle, so the caller must not use `drop` afterwards.
    DragFinish(drop);
    return paths;
}
