// PathCompareCheck: the Windows path comparison that unregistration relies
// on (kq::plat::SameFilePath: a class key is ours only when InprocServer32
// names this DLL), run on Windows itself. Wine's path functions give the
// folders and name of a file that exists in their on-disk letter case, so
// existing files tell a case-blind comparison from an exact one only by
// chance (a drive letter): the paths of files that do not exist are compared
// too, as a stored server path may name a file that is gone.
//
// Prints one line per check ("ok" or "FAIL") and exits with the number of
// failed checks (0: every check passed).
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/Platform.h"

namespace {

int g_failed = 0;

void Check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    g_failed += ok ? 0 : 1;
}

std::string Cased(std::string text, bool upper) {
    if (upper) {
        ::CharUpperBuffA(&text[0], static_cast<DWORD>(text.size()));
    } else {
        ::CharLowerBuffA(&text[0], static_cast<DWORD>(text.size()));
    }
    return text;
}

// The path for the report: bytes beyond ASCII as \xNN.
std::string Printable(const std::string& path) {
    std::string out;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
    }
    return out;
}

// SameFilePath must give EXPECTED for A and B, and the same the other way
// round.
void Compare(const std::string& a, const std::string& b, bool expected, const std::string& what) {
    const bool forward = kq::plat::SameFilePath(a, b);
    const bool backward = kq::plat::SameFilePath(b, a);
    Check(forward == expected && backward == expected,
          what + " (" + Printable(a) + " | " + Printable(b) + ": " + (forward ? "same" : "different") +
              (backward == forward ? "" : ", the other way round not") + ", expected " +
              (expected ? "same" : "different") + ")");
}

std::string OwnPath() {
    char path[MAX_PATH + 1] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::string() : std::string(path, length);
}

std::string ShortPath(const std::string& path) {
    char buffer[MAX_PATH + 1] = {};
    const DWORD length = ::GetShortPathNameA(path.c_str(), buffer, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::string() : std::string(buffer, length);
}

// A file made for the run in the temporary folder; empty when it cannot be.
std::string MakeTempFile() {
    char folder[MAX_PATH + 1] = {};
    char file[MAX_PATH + 1] = {};
    if (::GetTempPathA(MAX_PATH, folder) == 0 || ::GetTempFileNameA(folder, "kqp", 0, file) == 0) {
        return std::string();
    }
    return file;
}

// The text in the ANSI code page, empty when the code page lacks a letter.
std::string Ansi(const wchar_t* text) {
    char buffer[MAX_PATH] = {};
    BOOL lossy = FALSE;
    const int length = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, buffer, sizeof buffer, nullptr,
                                             &lossy);
    return length <= 1 || lossy ? std::string() : std::string(buffer);
}

}  // namespace

int main() {
    const std::string own = OwnPath();
    Check(!own.empty() && kq::plat::FileExistsA(own), "the program's own path: " + own);
    if (!own.empty()) {
        Compare(own, Cased(own, true), true, "the program's own path in capitals");
        Compare(own, Cased(own, false), true, "the program's own path in small letters");
        const std::string shortForm = ShortPath(own);
        if (!shortForm.empty() && shortForm != own) {
            Compare(shortForm, Cased(own, true), true, "the program's short name against its long name in capitals");
        } else {
            std::printf("note: no short name for %s; that pair is left out\n", own.c_str());
        }
    }

    const std::string made = MakeTempFile();
    Check(!made.empty(), "a file is made in the temporary folder: " + made);
    if (!made.empty()) {
        Compare(Cased(made, true), Cased(made, false), true, "a made file in capitals and in small letters");
        Compare(made, own, false, "two existing files");
        ::DeleteFileA(made.c_str());
    }

    // Files that do not exist: only the comparison can match them.
    const std::string gone = "C:\\No Such Folder\\Kqasio64.dll";
    Check(!kq::plat::FileExistsA(gone), "no file " + gone);
    Compare(gone, "c:\\NO SUCH folder\\KQASIO64.DLL", true, "a missing file in two spellings");
    Compare(gone, "C:\\No Such Folder\\Kqasio32.dll", false, "two missing files");
    Compare(gone, gone + ".old", false, "a missing file and a longer name that starts with it");
    Compare(gone, "", false, "a missing file and an empty path");
    // Letters beyond A to Z, where the ANSI code page has them.
    const std::string accented = Ansi(L"C:\\No Such Folder\\Caf\u00e9\\\u00c5se.dll");
    const std::string accentedUpper = Ansi(L"C:\\NO SUCH FOLDER\\CAF\u00c9\\\u00e5SE.DLL");
    if (!accented.empty() && !accentedUpper.empty()) {
        Compare(accented, accentedUpper, true, "a missing file with accented letters in two spellings");
        Compare(accented, Ansi(L"C:\\No Such Folder\\Cafe\\Ase.dll"), false,
                "accented letters and their plain letters");
    } else {
        std::printf("note: the ANSI code page %u has no accented letters; that pair is left out\n", ::GetACP());
    }

    std::printf("%s\n", g_failed == 0 ? "every path check passed" : "some path checks failed");
    return g_failed;
}
