// controlPanel from a host: the driver starts the launcher, which starts the
// settings-program stand-in, which records how it was started; without a
// launcher the driver shows a message box, which the host reads and closes
// through a hook on its own thread.
#include <cstdio>
#include <string>

#include "tools/thiscallhost/HostParts.h"
#include "tools/thiscallhost/HostReport.h"

namespace kq::thiscallhost {

namespace {

// Only a hang guard: the launcher starts under emulation.
constexpr DWORD kHangGuardMs = 120000;
constexpr DWORD kPollMs = 50;
constexpr int kMessageTextId = 0xFFFF;  // the static text control of a message box

std::string g_boxText;
std::string g_boxCaption;
int g_boxes = 0;

// Sees every message a window procedure of this thread has handled; once a
// message box has initialised its dialog, reads it and presses OK.
LRESULT CALLBACK OnWindowProcReturn(int code, WPARAM wParam, LPARAM lParam) {
    const auto* message = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
    if (code == HC_ACTION && message->message == WM_INITDIALOG) {
        char text[512] = {};
        char caption[128] = {};
        ::GetDlgItemTextA(message->hwnd, kMessageTextId, text, sizeof text);
        ::GetWindowTextA(message->hwnd, caption, sizeof caption);
        g_boxText = text;
        g_boxCaption = caption;
        ++g_boxes;
        ::PostMessageA(message->hwnd, WM_COMMAND, IDOK, 0);
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

bool ReadFile(const std::string& path, std::string* content) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    char buffer[1024];
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    content->assign(buffer, got);
    return true;
}

}  // namespace

void CheckControlPanelStart(AsioObject* d, const std::string& recordFile, const std::string& expected) {
    ::DeleteFileA(recordFile.c_str());
    ::SetEnvironmentVariableA("KQ_STANDIN_RECORD", recordFile.c_str());
    const ASIOError answer = d->vtable->controlPanel(d);
    Check(answer == ASE_OK, "controlPanel", Number(answer));
    // The stand-in writes its record under another name and renames it, so
    // the file appears complete.
    std::string content;
    const DWORD start = ::GetTickCount();
    while (!ReadFile(recordFile, &content) && ::GetTickCount() - start < kHangGuardMs) {
        ::Sleep(kPollMs);
    }
    Check(content == expected, "the settings program was started with", "[" + content + "], expected [" + expected + "]");
}

void CheckControlPanelMessage(AsioObject* d, const std::string& text) {
    HHOOK hook = ::SetWindowsHookExA(WH_CALLWNDPROCRET, OnWindowProcReturn, nullptr, ::GetCurrentThreadId());
    Check(hook != nullptr, "message box hook", hook != nullptr ? "set" : "not set");
    const ASIOError answer = d->vtable->controlPanel(d);
    if (hook != nullptr) {
        ::UnhookWindowsHookEx(hook);
    }
    Check(answer == ASE_OK, "controlPanel", Number(answer));
    Check(g_boxes == 1 && g_boxText == text, "one message box with the command line",
          Number(g_boxes) + " box(es): [" + g_boxText + "] caption [" + g_boxCaption + "]");
}

}  // namespace kq::thiscallhost
