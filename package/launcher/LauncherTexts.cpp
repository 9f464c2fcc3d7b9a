/*
 * Builds the launcher's message texts from the product name and the file names that LaunchPlan
 * provides.
 */
#include "package/launcher/LauncherTexts.h"

#include "ProductVersion.h"

namespace kq::launcher {

namespace {

// The empty wide literal placed before the macro makes the concatenated product name a wide
// string.
const wchar_t kProduct[] = L"" KQ_PACKAGE_PRODUCT_NAME;

std::wstring Reinstall() { return std::wstring(L"Reinstall the ") + kProduct; }

std::wstring Shown(const std::wstring& argument) {
    // A 250-character argument shows its first 200 characters plus "..."; one of exactly 200
    // characters is shown whole.
    return argument.size() <= kShownArgumentLength ? argument : argument.substr(0, kShownArgumentLength) + L"...";
}

}  // namespace

std::wstring MessageCaption() { return kProduct; }

std::wstring RefusedText(const Request& request) {
    // hasFirst is false when the command line holds only the program name.
    const std::wstring asked = request.hasFirst ? L"It was asked to start \"" + Shown(request.first) + L"\" and did not."
                                                : std::wstring(L"It was started without the name of a program.");
    return LauncherFileName() + L" starts only the settings program " + SettingsProgramFileName() + L" of the " +
           kProduct + L", from the folder where the package installed it. " + asked +
           L"\n\nOpen the driver settings from the Start menu or from your audio program. " + Reinstall() +
           L" if they do not open.";
}

std::wstring NotFoundText(const std::vector<Candidate>& lookedAt) {
    std::wstring text = L"The settings program " + SettingsProgramFileName() + L" of the " + kProduct +
                        L" was not found. Looked for:";
    for (const Candidate& candidate : lookedAt) {
        // Lists ownPath, the name the user would recognise (System32 rather than Sysnative). An
        // empty list leaves "Looked for:" with nothing after it.
        text += L"\n" + candidate.ownPath;
    }
    return text + L"\n\n" + Reinstall() + L".";
}

std::wstring StartFailedText(const Candidate& program, unsigned long error) {
    // The Windows error is written in decimal.
    return L"The settings program of the " + std::wstring(kProduct) + L" could not be started:\n" + program.ownPath +
           L"\n(Windows error " + std::to_wstring(error) + L")\n\n" + Reinstall() + L".";
}

}  // namespace kq::launcher
