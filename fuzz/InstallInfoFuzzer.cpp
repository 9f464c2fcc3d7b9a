// The settings program's install information against registry contents from
// the input: the install folder, the README path and test, the README
// button, and both dialogs as they open (version and copyright lines).
//
// Checked: no key is left open; the folder is the value's text exactly when
// the value can be read and is below 360 bytes (up to its first zero or its
// last whole character); the README path is the folder, a backslash and the
// language's name; the README counts (and is opened) only when it is a
// regular file; the version line is empty exactly when the version cannot be
// read; the copyright line is the value, or the table's text without it.
#include <fuzzer/FuzzedDataProvider.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/support/FuzzCheck.h"
#include "fuzz/support/FuzzedRegistry.h"
#include "fuzz/support/TextViews.h"
#include "platform/DeviceIo.h"
#include "platform/Registry.h"
#include "settings-program/core/DrvPropDlg.h"
#include "settings-program/core/DrvPropNoDevDlg.h"
#include "settings-program/core/InstallInfo.h"
#include "settings-program/core/ResourceIds.h"
#include "simulated-device/SimulatedDevice.h"

namespace {

using namespace kq;
using settings::kInstallValueBufferBytes;

constexpr std::size_t kMaxSteps = 16;

constexpr uint16_t kLanguages[] = {0x07, 0x09, 0x0A, 0x0C, 0x10, 0x11, 0x13, 0x16, 0x19 /* none of its own */};

// A folder whose README exists in English and is a folder in Japanese. The
// README path joins with backslashes, which POSIX takes as part of a name.
struct ReadmeFolders {
    std::string root;
    std::string installFolder;
    std::string englishReadme;
    std::string japaneseReadme;

    ReadmeFolders() {
        char pattern[] = "/tmp/kqfuzz-readme.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        root = pattern;
        installFolder = root + "/install";
        englishReadme = installFolder + "\\Readme\\Readme_EN.htm";
        japaneseReadme = installFolder + "\\Readme\\Readme_JP.htm";
        std::FILE* file = std::fopen(englishReadme.c_str(), "w");
        if (file == nullptr || ::mkdir(japaneseReadme.c_str(), 0700) != 0) {
            std::perror("README fixture");
            std::abort();
        }
        std::fclose(file);
    }
    ~ReadmeFolders() {
        std::remove(englishReadme.c_str());
        ::rmdir(japaneseReadme.c_str());
        ::rmdir(root.c_str());
    }
};

const ReadmeFolders& Folders() {
    static const ReadmeFolders folders;
    return folders;
}

const std::string& InstallKey() {
    static const std::string key = Narrow(settings::kInstallInfoKey);
    return key;
}

const fuzz::RegistryVocabulary& Vocabulary() {
    static const fuzz::RegistryVocabulary vocabulary = [] {
        fuzz::RegistryVocabulary v;
        v.keyNames = {"CLSID", "{9E3F0B61-47C2-4D85-A1F9-6C2B08D4E7A3}", "KQINFO", "kqinfo"};
        v.valueNames = {"", Narrow(settings::kVersionValueName), Narrow(settings::kCopyrightValueName), "VERSION"};
        v.texts = {Folders().installFolder, Folders().installFolder + "\\", "C:\\Pkg", "1.0.0", "__VERSION__",
                   "__MODEL__", "Copyright (C) 2026", "%d %s %n", ""};
        return v;
    }();
    return vocabulary;
}

// What ReadInstallValue must make of a value: read with the W-suffixed query
// (the stored bytes as they are), taken only below 360 bytes, cut at the
// first zero character or after the last whole one.
bool ExpectedValue(const fuzz::DeniedKeys& denied, const std::string& name, WString& text) {
    text.clear();
    std::vector<uint8_t> data;
    uint32_t type = 0;
    if (!denied.Readable(plat::RegClassesRoot(), InstallKey()) ||
        !plat::fake_registry::GetValue(plat::RegClassesRoot(), InstallKey(), name, &type, &data) ||
        data.size() >= kInstallValueBufferBytes) {
        return false;
    }
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        const auto c = static_cast<WChar>(data[i] | (data[i + 1] << 8));
        if (c == 0) {
            break;
        }
        text.push_back(c);
    }
    return true;
}

class RecordingShell final : public settings::IShell {
public:
    void OpenDocument(const WString& path) override { opened.push_back(path); }
    std::vector<WString> opened;
};

void CheckReadme(const settings::IStringTable& strings, const WString& folder) {
    const WString path = settings::ReadmePath(strings);
    KQ_FUZZ_CHECK(plat::fake_registry::OpenKeyCount() == 0);
    WString name;
    if (folder.empty() || !strings.Load(IDS_README_NAME, name) || name.empty()) {
        KQ_FUZZ_CHECK(path.empty());
    } else {
        KQ_FUZZ_CHECK(path == folder + WChar('\\') + name);
    }
    const bool exists = !path.empty() && Narrow(path) == Folders().englishReadme;
    KQ_FUZZ_CHECK(settings::ReadmeExists(strings) == exists);
    RecordingShell shell;
    settings::OnShowReadme(strings, shell);
    KQ_FUZZ_CHECK(shell.opened.size() == (exists ? 1u : 0u));
    KQ_FUZZ_CHECK(!exists || shell.opened[0] == path);
    KQ_FUZZ_CHECK(plat::fake_registry::OpenKeyCount() == 0);
}

void CheckDialogs(const settings::IStringTable& strings, const fuzz::DeniedKeys& denied) {
    sim::Scenario scenario;
    scenario.units[0].present = true;
    sim::SimulatedDevice device(scenario);
    plat::SetDevicePort(&device);

    fuzz::TextSettingsView view;
    RecordingShell shell;
    settings::CDrvPropDlg dialog(view, strings, shell);
    settings::FillDevicePathTable(dialog.DevicePaths());
    dialog.SetRetryWait([](uint32_t) {});
    KQ_FUZZ_CHECK(dialog.OnInitDialog());

    WString version;
    const bool versionRead = ExpectedValue(denied, Narrow(settings::kVersionValueName), version);
    const WString versionLine = view.ControlText(IDC_STATIC_VERSION);
    WString format;
    if (versionRead && strings.Load(IDS_PROP_VER, format)) {
        KQ_FUZZ_CHECK(versionLine.find(version) != WString::npos);
    } else {
        KQ_FUZZ_CHECK(versionLine.empty());
    }
    WString copyright;
    WString tableCopyright;
    if (ExpectedValue(denied, Narrow(settings::kCopyrightValueName), copyright)) {
        KQ_FUZZ_CHECK(view.ControlText(IDC_STATIC_COPYRIGHT) == copyright);
    } else if (strings.Load(IDS_PROP_COPYR, tableCopyright)) {
        KQ_FUZZ_CHECK(view.ControlText(IDC_STATIC_COPYRIGHT) == tableCopyright);
    }
    dialog.OnShowReadme();
    dialog.OnCancel();

    fuzz::TextNoDeviceView noDeviceView;
    settings::CDrvPropNoDevDlg noDevice(noDeviceView, strings, shell);
    KQ_FUZZ_CHECK(noDevice.OnInitDialog());
    KQ_FUZZ_CHECK(noDeviceView.enabled[IDC_BTN_README] == settings::ReadmeExists(strings));
    noDevice.OnShowReadme();

    plat::SetDevicePort(nullptr);
    KQ_FUZZ_CHECK(device.Unit(0).openHandles == 0);
    KQ_FUZZ_CHECK(plat::fake_registry::OpenKeyCount() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const uint16_t language = kLanguages[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kLanguages) - 1)];
    const settings::IStringTable& strings = settings::BuiltInStringTable(language);
    const plat::RegKey classes = plat::RegClassesRoot();
    const fuzz::DeniedKeys denied = fuzz::FillRegistry(
        input, Vocabulary(), {{classes, "CLSID"}, {classes, InstallKey()}, {classes, InstallKey()}}, kMaxSteps);

    WString expectedFolder;
    ExpectedValue(denied, "", expectedFolder);
    const WString folder = settings::ReadInstallFolder();
    KQ_FUZZ_CHECK(folder == expectedFolder);
    KQ_FUZZ_CHECK(folder.size() < kInstallValueBufferBytes / sizeof(WChar));
    KQ_FUZZ_CHECK(plat::fake_registry::OpenKeyCount() == 0);

    CheckReadme(strings, folder);
    CheckDialogs(strings, denied);
    plat::fake_registry::Clear();
    return 0;
}
