// thiscallhost: a COM test host that drives the ASIO driver through an IASIO
// table whose calling conventions are written out (AsioVtable.h), as a host
// built by another compiler does.
//
//   thiscallhost [--entry NAME] [--expect-module FILE] MODE
//   MODE: --expect-no-device
//         --expect-device [--loopback UNITS [--switches N]]
//         --expect-unregistered
//         --control-panel-record FILE --launched-as TEXT
//         --control-panel-message TEXT
//
// Exit code 0 when every check passed.
#include <objbase.h>

#include <cstdio>
#include <string>

#include "asio-driver/driver/DriverConstants.h"
#include "tools/thiscallhost/HostParts.h"
#include "tools/thiscallhost/HostReport.h"

namespace {

using namespace kq::thiscallhost;

// Tests the ASIO driver the way an outside host would, through the explicit-convention IASIO
// table. The command line is parsed into Options, COM is initialised, and the class id listed for
// the entry is compared with the driver's own. The driver is then created and, where a module is
// named, that module must be loaded. Drive runs the checks for the chosen mode, after which
// Release must return zero. Unregistered mode creates no driver and only checks the registration.
// Exit code 2 means bad arguments, and the Summary of all checks decides between 0 and 1.
enum class Mode { None, NoDevice, Device, Unregistered, ControlPanelStart, ControlPanelMessage };

// By default the entry looked up is the driver's model name, and the switch count is 120. A
// loopback unit count of 0 turns the loopback check off.
struct Options {
    Mode mode = Mode::None;
    std::string entry = kq::asio::kModelName;
    std::string module;
    int loopbackUnits = 0;
    int switches = 120;
    std::string recordFile;
    std::string launchedAs;
    std::string messageText;
};

// Flags may come in any order, and the last mode flag given wins. A value flag with nothing after
// it, or any unknown word, rejects the whole line. atoi turns a non-numeric count into 0.
bool Parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--expect-no-device") {
            o->mode = Mode::NoDevice;
        } else if (a == "--expect-device") {
            o->mode = Mode::Device;
        } else if (a == "--expect-unregistered") {
            o->mode = Mode::Unregistered;
        } else if (a == "--entry" && hasValue) {
            o->entry = argv[++i];
        } else if (a == "--expect-module" && hasValue) {
            o->module = argv[++i];
        } else if (a == "--loopback" && hasValue) {
            o->loopbackUnits = std::atoi(argv[++i]);
        } else if (a == "--switches" && hasValue) {
            o->switches = std::atoi(argv[++i]);
        } else if (a == "--control-panel-record" && hasValue) {
            o->mode = Mode::ControlPanelStart;
            o->recordFile = argv[++i];
        } else if (a == "--launched-as" && hasValue) {
            o->launchedAs = argv[++i];
        } else if (a == "--control-panel-message" && hasValue) {
            o->mode = Mode::ControlPanelMessage;
            o->messageText = argv[++i];
        } else {
            return false;
        }
    }
    // A mode is required, and the switch count must be above 2, so "--switches 0" or "--switches
    // abc" fails parsing.
    return o->mode != Mode::None && o->switches > 2;
}

// Produces the braced GUID text, 38 characters plus the terminator, in the ANSI code page, so it
// can be compared directly with the string FindClassId returns.
std::string ClassIdText() {
    wchar_t wide[64] = {};
    ::StringFromGUID2(kq::asio::kAsioClassId, wide, 64);
    char text[64] = {};
    ::WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
    return text;
}

void Drive(AsioObject* driver, const Options& o) {
    switch (o.mode) {
        case Mode::NoDevice:
            CheckNoDeviceAnswers(driver);
            break;
        case Mode::Device:
            CheckDeviceAnswers(driver);
            // The loopback run comes only after every device answer has been checked, and only
            // when units were requested.
            if (o.loopbackUnits > 0) {
                CheckLoopback(driver, o.loopbackUnits, o.switches);
            }
            break;
        case Mode::ControlPanelStart:
            // The control-panel modes call init but do not judge its result. Their own checks
            // start from an initialised driver.
            driver->vtable->init(driver, nullptr);
            CheckControlPanelStart(driver, o.recordFile, o.launchedAs);
            break;
        case Mode::ControlPanelMessage:
            driver->vtable->init(driver, nullptr);
            CheckControlPanelMessage(driver, o.messageText);
            break;
        default:
            break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: thiscallhost [--entry NAME] [--expect-module FILE] --expect-no-device |\n"
                     "       --expect-device [--loopback UNITS [--switches N]] | --expect-unregistered |\n"
                     "       --control-panel-record FILE --launched-as TEXT | --control-panel-message TEXT\n");
        return 2;
    }
    // Prints the pointer width, so the report shows whether the 32-bit or 64-bit host ran.
    std::printf("host: %u-bit\n", static_cast<unsigned>(sizeof(void*) * 8));
    const HRESULT com = ::CoInitialize(nullptr);
    const std::string classId = ClassIdText();
    if (o.mode == Mode::Unregistered) {
        CheckUnregistered(o.entry, classId);
    } else {
        const std::string listed = FindClassId(o.entry);
        Check(listed == classId, "ASIO list entry", o.entry + " -> " + listed);
        HRESULT created = E_FAIL;
        // CreateDriver is skipped when the entry has no class id. created then stays E_FAIL, and
        // that value is what the failed check reports.
        AsioObject* driver = listed.empty() ? nullptr : CreateDriver(listed, &created);
        Check(driver != nullptr, "CoCreateInstance(class id as interface id)", Hex(static_cast<unsigned long>(created)));
        if (driver != nullptr) {
            if (!o.module.empty()) {
                Check(::GetModuleHandleA(o.module.c_str()) != nullptr, "the driver came from", o.module);
            }
            Drive(driver, o);
            // Release must return 0, meaning the host held the only reference to the driver.
            const ULONG left = driver->vtable->Release(driver);
            Check(left == 0, "Release", Number(static_cast<long long>(left)));
        }
    }
    // CoUninitialize is called only when CoInitialize succeeded, which includes S_FALSE.
    if (SUCCEEDED(com)) {
        ::CoUninitialize();
    }
    return Summary() ? 0 : 1;
}
