// standinsettings: takes the settings program's place in the tests (copied
// as Kqsetup.exe where the launcher looks for it). It writes the command line
// it was started with into the file that KQ_STANDIN_RECORD names (under
// another name first, then renamed, so readers never see half a record) and
// exits.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
    char target[MAX_PATH] = {};
    if (::GetEnvironmentVariableA("KQ_STANDIN_RECORD", target, sizeof target) == 0) {
        return 2;
    }
    const std::string partial = std::string(target) + ".part";
    FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr) {
        return 1;
    }
    const char* commandLine = ::GetCommandLineA();
    const bool written = std::fputs(commandLine, file) >= 0;
    const bool closed = std::fclose(file) == 0;
    return written && closed && ::MoveFileExA(partial.c_str(), target, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
