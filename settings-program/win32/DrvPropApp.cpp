#include "settings-program/win32/DrvPropApp.h"

#include <objbase.h>

#include "settings-program/core/DrvPropApp.h"
#include "settings-program/win32/InstanceSeams.h"
#include "settings-program/win32/ResourceStrings.h"
#include "settings-program/win32/Shell.h"

namespace kq::win {

namespace {

// The shell may hand a document to an extension that runs on COM.
class ComApartment {
public:
    ComApartment() : m_initialized(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComApartment() {
        if (m_initialized) {
            ::CoUninitialize();
        }
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool m_initialized;
};

}  // namespace

BOOL CDrvPropApp::InitInstance() {
    const ComApartment apartment;
    const CResourceStringTable strings;
    CShell shell;
    CInstanceSeams seams(strings, shell);
    settings::CDrvPropApp startup(seams, strings);
    return startup.InitInstance() ? TRUE : FALSE;
}

// The one application object of the process.
CDrvPropApp theApp;

}  // namespace kq::win
