// dialogpreview.exe 102|136 [--localized-title]
//
// Shows dialog template 102 (settings) or 136 (no device) from the settings
// program's resources modally. Nothing behind the controls: OK, Cancel, Enter
// and Escape end the dialog, every other control only does what the window
// system does by itself (check boxes toggle, the slider moves).
//
// The caption is the settings program's English window title, or with
// --localized-title the title string of the string table in the user
// interface language (what the resource loader picks), "__MODEL__" replaced.
//
// Exit code: the dialog's result (1 OK, 2 Cancel), 3 for a bad command line,
// 4 when the dialog cannot be created.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

#include "Product.rh"
#include "settings-program/resources/resource.h"

namespace {

constexpr int kExitUsage = 3;
constexpr int kExitNoDialog = 4;

#define KQ_PREVIEW_WIDEN2(text) L##text
#define KQ_PREVIEW_WIDEN(text) KQ_PREVIEW_WIDEN2(text)
const wchar_t kEnglishTitle[] = KQ_PREVIEW_WIDEN(KQ_PRODUCT_NAME);
const wchar_t kModelName[] = KQ_PREVIEW_WIDEN(KQ_PREVIEW_MODEL_NAME);
const wchar_t kModelPlaceholder[] = L"__MODEL__";

std::wstring LocalizedTitle(HINSTANCE instance) {
    const wchar_t* text = nullptr;
    const int length = LoadStringW(instance, IDS_STR_TITLE, reinterpret_cast<wchar_t*>(&text), 0);
    std::wstring title = length > 0 ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
    const std::wstring placeholder = kModelPlaceholder;
    for (size_t at = title.find(placeholder); at != std::wstring::npos;
         at = title.find(placeholder, at + std::wcslen(kModelName))) {
        title.replace(at, placeholder.size(), kModelName);
    }
    return title;
}

struct PreviewState {
    std::wstring title;
};

INT_PTR CALLBACK PreviewProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        const auto* state = reinterpret_cast<const PreviewState*>(lParam);
        SetWindowTextW(dialog, state->title.c_str());
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

void ShowUsage() {
    MessageBoxW(nullptr, L"Usage: dialogpreview.exe 102|136 [--localized-title]", L"dialogpreview",
                MB_OK | MB_ICONINFORMATION);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr) {
        return kExitUsage;
    }
    int templateId = 0;
    bool localizedTitle = false;
    bool usable = argc >= 2 && argc <= 3;
    if (usable) {
        const std::wstring which = argv[1];
        templateId = which == L"102" ? IDD_DRVPROP_DIALOG : which == L"136" ? IDD_NODEVICE_DIALOG : 0;
        usable = templateId != 0;
    }
    if (usable && argc == 3) {
        localizedTitle = std::wstring(argv[2]) == L"--localized-title";
        usable = localizedTitle;
    }
    LocalFree(argv);
    if (!usable) {
        ShowUsage();
        return kExitUsage;
    }

    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);

    PreviewState state{localizedTitle ? LocalizedTitle(instance) : std::wstring(kEnglishTitle)};
    const INT_PTR result = DialogBoxParamW(instance, MAKEINTRESOURCEW(templateId), nullptr, PreviewProc,
                                           reinterpret_cast<LPARAM>(&state));
    return result <= 0 ? kExitNoDialog : static_cast<int>(result);
}
