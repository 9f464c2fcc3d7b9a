// Ctrl-C and termination requests for kqhost: SIGINT and SIGTERM on POSIX,
// the console control events on Windows. The handler only sets a flag; the
// session's loop sees it, stops the stream and closes the files.
#pragma once

#include <atomic>

namespace kq::host {

// Installs the handlers (once) and gives the flag they set.
const std::atomic<bool>& InstallInterruptHandlers();

// The run has finished with its files: a console that is being closed may
// end the process now (Windows; nothing elsewhere).
void InterruptHandled();

}  // namespace kq::host
