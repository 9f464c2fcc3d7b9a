// Loses one block on purpose. CheckLeakReported.cmake runs it and passes only
// when LeakSanitizer reports the block and fails the program: proof that a
// leak in any test of this build fails that test.
#include <cstdlib>

namespace {

void* volatile g_block = nullptr;

}  // namespace

int main() {
    g_block = std::malloc(48);
    g_block = nullptr;
    return 0;
}
