// `fit TITLE`: whether every text the window shows fits in its control, as
// measured by the probe DLL inside the window's own thread (TextFitProbe.h).
#include <windows.h>

#include <string>

#include "Commands.h"
#include "Output.h"
#include "TextFitProbe.h"
#include "WindowLookup.h"

namespace kqinspect {
namespace {

// The window's thread loads the probe DLL and measures while answering; a
// loaded machine may take a while for the first.
constexpr UINT kProbeTimeoutMs = 20000;

std::wstring ProbePath() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return std::wstring();
    }
    std::wstring folder(path, length);
    folder.resize(folder.find_last_of(L"\\/") + 1);
    return folder + fitprobe::kDllName;
}

// Owns what one probe needs: the report block, the DLL and the hook.
class Probe {
public:
    ~Probe() {
        if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
        if (dll_ != nullptr) FreeLibrary(dll_);
        if (report_ != nullptr) UnmapViewOfFile(report_);
        if (mapping_ != nullptr) CloseHandle(mapping_);
    }

    // Runs the probe on `top`; false with the reason in `problem`.
    bool Run(HWND top, std::wstring* report, std::wstring* problem) {
        mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(fitprobe::Report),
                                      fitprobe::ReportName(GetCurrentProcessId()).c_str());
        if (mapping_ == nullptr ||
            (report_ = static_cast<fitprobe::Report*>(
                 MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, sizeof(fitprobe::Report)))) == nullptr) {
            *problem = L"no memory block for the report";
            return false;
        }
        const std::wstring dllPath = ProbePath();
        dll_ = LoadLibraryW(dllPath.c_str());
        // Through void (*)() as the platform's own casts do: FARPROC stands for any export.
        const FARPROC exported = dll_ != nullptr ? GetProcAddress(dll_, fitprobe::kHookName) : nullptr;
        const auto hookProc = reinterpret_cast<HOOKPROC>(reinterpret_cast<void (*)()>(exported));
        if (hookProc == nullptr) {
            *problem = L"the probe " + dllPath + L" cannot be loaded";
            return false;
        }
        const DWORD thread = GetWindowThreadProcessId(top, nullptr);
        hook_ = SetWindowsHookExW(WH_CALLWNDPROC, hookProc, dll_, thread);
        const UINT request = RegisterWindowMessageW(fitprobe::kMessageName);
        if (hook_ == nullptr || request == 0) {
            *problem = L"the probe cannot be hooked into the window's thread";
            return false;
        }
        // The answer is in the block, not in the message's result.
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(top, request, GetCurrentProcessId(), fitprobe::kRequestTag, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                            kProbeTimeoutMs, &ignored);
        switch (InterlockedCompareExchange(&report_->done, 0, 0)) {
        case 1:
            *report = report_->text;
            return true;
        case 2:
            *problem = L"the report is longer than its block";
            return false;
        default:
            *problem = L"the window's thread did not run the probe";
            return false;
        }
    }

private:
    HANDLE mapping_ = nullptr;
    fitprobe::Report* report_ = nullptr;
    HMODULE dll_ = nullptr;
    HHOOK hook_ = nullptr;
};

}  // namespace

int FitTexts(const Args& args) {
    if (args.size() != 1) {
        return kBadUsage;
    }
    const HWND top = FindTopLevel(args[0]);
    if (top == nullptr) {
        Err(L"no visible window titled \"" + Escape(args[0]) + L"\"");
        return kFailed;
    }
    std::wstring report;
    std::wstring problem;
    Probe probe;
    if (!probe.Run(top, &report, &problem)) {
        Err(L"window \"" + Escape(args[0]) + L"\": " + problem);
        return kFailed;
    }
    Out(L"# window\t" + Hex(reinterpret_cast<ULONG_PTR>(top)) + L"\t" + Escape(TitleOf(top)));
    Out(L"# id\tclass\tfont\tneed_w\tneed_h\troom_w\troom_h\tfits\ttext");
    int cutOff = 0;
    for (size_t start = 0; start < report.size();) {
        const size_t end = report.find(L'\n', start);
        const std::wstring line = report.substr(start, end - start);
        start = end == std::wstring::npos ? report.size() : end + 1;
        Out(line);
        // The eighth column: 1 when the text fits.
        size_t column = 0;
        for (int tabs = 0; tabs < 7 && column != std::wstring::npos; ++tabs) {
            column = line.find(L'\t', column);
            column = column == std::wstring::npos ? column : column + 1;
        }
        if (column != std::wstring::npos && line.compare(column, 2, L"0\t") == 0) {
            ++cutOff;
        }
    }
    if (cutOff > 0) {
        Err(std::to_wstring(cutOff) + L" text(s) need more room than their control gives");
        return kFailed;
    }
    return kDone;
}

}  // namespace kqinspect
