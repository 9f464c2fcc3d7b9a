// The writer side of the diagnostic log: takes the records out of the ring,
// formats them and appends them to the file in batches of whole lines (one
// write call each), renaming the file with a `.1` suffix when it has passed
// its limit. Runs on a thread of its own that exists only while the log is on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "asio-driver/diagnostics/LogFormat.h"
#include "asio-driver/diagnostics/LogRing.h"
#include "platform/LogFile.h"
#include "platform/Platform.h"

namespace kq::asio::diag {

class LogWriter {
public:
    LogWriter(LogRing& ring, const LinePrefix& prefix);
    ~LogWriter() { Stop(); }
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Opens the file for appending and starts the thread. False (nothing
    // open, no thread) when the file cannot be opened or the thread made.
    bool Start(const std::string& path, uint64_t rotationBytes);
    // Asks the thread to write what is left and end, and waits for it at
    // most kWriterEndWaitMs. False when it had not ended by then (it is left
    // to end on its own; its handle stays open).
    bool Stop();

    // One round: what the ring holds, at most its capacity (and the count of
    // records that found it full), written to the file. The thread's body calls it; tests
    // call it directly on a writer they did not start.
    void Drain();
    // Opens the file without starting the thread (tests, and Start).
    bool OpenFile(const std::string& path, uint64_t rotationBytes);

private:
    static uint32_t ThreadEntry(void* self);
    void AddLine(const Record& record);
    void Flush();

    LogRing& m_ring;
    LinePrefix m_prefix;
    plat::AppendFile m_file;
    std::string m_path;
    std::string m_rotatedPath;
    uint64_t m_rotationBytes = 0;
    std::vector<char> m_batch;
    std::size_t m_batchUsed = 0;
    plat::Handle m_quit = nullptr;
    plat::Handle m_thread = nullptr;
};

}  // namespace kq::asio::diag
