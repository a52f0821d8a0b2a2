#include "shell/single_instance_win32.h"

#include "base/file_util.h"
#include "base/platform.h"
#include "forms/application_win32.h"
#include "shell/command_line_win32.h"
#include "base/debug_log.h"

TPreviousInstance* PreviousInstance = nullptr;

namespace {

std::string ExecutableFileName()
{
    const std::string full = ExecutablePath();
    const auto slash = full.find_last_of("\\/");
    return slash == std::string::npos ? full : full.substr(slash + 1);
}

// The other copy's application window: same class, not ours.
HWND OtherApplicationWindow()
{
    char cls[64] = "";
    GetClassNameA(Application.Handle(), cls, sizeof cls);
    for (HWND w = FindWindowExA(nullptr, nullptr, cls, nullptr); w;
         w = FindWindowExA(nullptr, w, cls, nullptr))
        if (w != Application.Handle()) return w;
    return nullptr;
}

}  // namespace

TPreviousInstance::TPreviousInstance()
{
    const std::string name = ExecutableFileName();
    if (name.find(".EXE") != std::string::npos) windowTitle_ = name.substr(0, name.size() - 4);
    mutex_ = CreateMutexA(nullptr, TRUE, name.c_str());
    if (mutex_ && GetLastError() == ERROR_ALREADY_EXISTS) {
        previousExists_ = true;
        CloseHandle(mutex_);
        mutex_ = nullptr;
    }
}

TPreviousInstance::~TPreviousInstance()
{
    if (mutex_) {
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }
}

UINT BringForwardMessage()
{
    static const UINT message = RegisterWindowMessageA("Quillo.BringForward");
    return message;
}

// The copies find each other by the class of their application window
// rather than by a window title, which Windows and Wine give differently.
TJustOne32::TJustOne32()
{
    const std::string flag = ProgramDir + "AllowDuplicateInstance.Flg";
    if (FileExists(flag)) {
        platform::RemoveFile(flag);
        return;
    }
    if (!PreviousInstance || !PreviousInstance->PreviousExists()) return;
    if (const HWND other = OtherApplicationWindow()) {
        // The new copy was started by the user, so it may hand the
        // foreground over.
        AllowSetForegroundWindow(ASFW_ANY);
        SendMessageTimeoutA(other, BringForwardMessage(), 0, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
    }
    ExitProcess(0);
}
