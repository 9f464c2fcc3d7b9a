// What the host prints: a check line per expectation ("ok" or "FAIL"), an
// answer line per driver answer (compared between the 32-bit and the 64-bit
// build by the test), and the closing count.
#pragma once

#include <string>

namespace kq::thiscallhost {

void Check(bool ok, const std::string& what, const std::string& detail);
void Answer(const std::string& line);
std::string Number(long long value);
std::string Hex(unsigned long value);
// Prints "N passed, M failed"; true when nothing failed.
bool Summary();

}  // namespace kq::thiscallhost
