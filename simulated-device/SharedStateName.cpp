/*
 * Names the shared state of a scenario file and decides whether a scenario shares at all. The name
 * is "scenario:" followed by the file's normalised absolute path in generic form, lower-cased on
 * Windows, so on Windows "C:\Sim\A.txt" becomes "scenario:c:/sim/a.txt".
 */
#include "simulated-device/SharedStateName.h"

#include <filesystem>
#include <system_error>

namespace kq::sim {

std::string SharedStateNameForFile(const std::string& scenarioPath) {
    namespace fs = std::filesystem;
    std::error_code error;
    // If weakly_canonical fails, the lexically normalised absolute path is tried, and if that
    // fails too the path text is used unchanged.
    fs::path path = fs::weakly_canonical(fs::u8path(scenarioPath), error);
    if (error) {
        path = fs::absolute(fs::u8path(scenarioPath), error).lexically_normal();
    }
    std::string text = error ? scenarioPath : path.generic_u8string();
#if defined(_WIN32)
    // one file, whatever the letter case its path was written in
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
#endif
    return "scenario:" + text;
}

void ShareStateByFile(Scenario& scenario, const std::string& scenarioPath) {
    if (scenario.sharedState.empty() && !scenarioPath.empty()) {
        scenario.sharedState = SharedStateNameForFile(scenarioPath);
    }
}

bool SharesState(const Scenario& scenario) {
    return !scenario.sharedState.empty() && scenario.sharedState != kPrivateState;
}

}  // namespace kq::sim
