/*
 * Implements the Windows test helpers: Wine paths to the build tree, window screenshots, message
 * loop resets and the settings file. Several helpers build their paths with FromUnix, which puts
 * Z: in front and turns slashes into backslashes.
 */
#include "win32/win32_test_util.h"

#include "forms/application_win32.h"

#include <fstream>
#include <vector>

namespace wintest {

std::string FromUnix(const std::string& path)
{
    // For example, "/b/q" becomes "Z:\b\q".
    std::string p = "Z:" + path;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

std::string QuilloExe()
{
    return FromUnix(QUILLO_BINARY_DIR "/Quillo.exe");
}

std::string BesideTestProgram(const std::string& name)
{
    char exe[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, exe, sizeof exe);
    const std::string path = exe;
    // With no backslash, npos + 1 wraps to 0, so only the name is returned.
    return path.substr(0, path.find_last_of('\\') + 1) + name;
}

std::string SaveScreenshot(HWND window, const std::string& name)
{
    RECT r;
    GetWindowRect(window, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    // A positive height makes a bottom-up bitmap, the row order a BMP file stores, so the bits can
    // be written unchanged.
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    // Finishes the pending GDI drawing before the bits are read.
    GdiFlush();
    // BMP rows are padded to 4 bytes: a width of 10 gives 30 bytes, which rounds up to a stride of
    // 32.
    const DWORD stride = ((w * 3 + 3) / 4) * 4, size = stride * h;

    CreateDirectoryA(FromUnix(QUILLO_BINARY_DIR "/screenshots").c_str(), nullptr);
    const std::string file = FromUnix(QUILLO_BINARY_DIR "/screenshots/" + name + ".bmp");
    BITMAPFILEHEADER header{};
    // The "BM" signature of BMP files.
    header.bfType = 0x4D42;
    header.bfOffBits = sizeof header + sizeof info.bmiHeader;
    header.bfSize = header.bfOffBits + size;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&header), sizeof header);
    out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
    out.write(static_cast<const char*>(bits), size);

    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return file;
}

void UndoTerminate()
{
    MSG msg;
    // Drops every queued WM_QUIT, so a later loop doesn't end at once.
    while (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {}
    Application.ResetTerminated();
}

void Pump(int ms)
{
    // Unsigned subtraction keeps the elapsed time right when the tick count wraps.
    for (const DWORD start = GetTickCount(); static_cast<int>(GetTickCount() - start) < ms; Sleep(20))
        Application.ProcessMessages();
}

std::string SettingsPath()
{
    char windows[MAX_PATH] = "";
    GetWindowsDirectoryA(windows, sizeof windows);
    return std::string(windows) + "\\QUILLO.INI";
}

void WriteSettings(const std::string& text)
{
    const std::string path = SettingsPath();
    // Clears a read-only attribute so the delete can succeed.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
    if (!text.empty()) std::ofstream(path, std::ios::binary) << text;
}

void CopyDataFiles(const std::string& folder, std::initializer_list<const char*> names)
{
    // The name is appended directly, so `folder` must end with a separator. FALSE overwrites files
    // that already exist.
    for (const char* name : names)
        CopyFileA(FromUnix(std::string(QUILLO_SOURCE_DIR "/data/") + name).c_str(),
                  (folder + name).c_str(), FALSE);
}

}  // namespace wintest
