#include "asio-driver/diagnostics/LogWriter.h"

#include "asio-driver/diagnostics/LogConstants.h"

namespace kq::asio::diag {

namespace {
// The longest line: a record's text and the longest fixed words around it.
constexpr std::size_t kLongestLine = 512;
}  // namespace

LogWriter::LogWriter(LogRing& ring, const LinePrefix& prefix) : m_ring(ring), m_prefix(prefix) {}

bool LogWriter::OpenFile(const std::string& path, uint64_t rotationBytes) {
    m_path = path;
    m_rotatedPath = path + kRotatedSuffix;
    m_rotationBytes = rotationBytes;
    m_batch.assign(kBatchBytes, '\0');
    m_batchUsed = 0;
    return m_file.Open(path);
}

bool LogWriter::Start(const std::string& path, uint64_t rotationBytes) {
    if (!OpenFile(path, rotationBytes)) {
        return false;
    }
    m_quit = plat::NewEvent(true);
    if (m_quit != nullptr) {
        uint32_t threadId = 0;
        m_thread = plat::CreateThread(&LogWriter::ThreadEntry, this, &threadId);
    }
    if (m_thread == nullptr) {
        plat::CloseHandle(m_quit);
        m_quit = nullptr;
        m_file.Close();
        return false;
    }
    return true;
}

bool LogWriter::Stop() {
    if (m_thread == nullptr) {
        m_file.Close();
        return true;
    }
    plat::SetEvent(m_quit);
    if (plat::WaitForOne(m_thread, kWriterEndWaitMs) != plat::kWaitObject0) {
        return false;  // a file that does not take the lines must not hang the release
    }
    plat::CloseHandle(m_thread);
    plat::CloseHandle(m_quit);
    m_thread = nullptr;
    m_quit = nullptr;
    m_file.Close();
    return true;
}

uint32_t LogWriter::ThreadEntry(void* self) {
    auto* writer = static_cast<LogWriter*>(self);
    // The streaming path never signals: the writer looks at the ring in rounds.
    while (plat::WaitForOne(writer->m_quit, kWriterPeriodMs) == plat::kWaitTimeout) {
        writer->Drain();
    }
    writer->Drain();
    return 0;
}

void LogWriter::Drain() {
    // At most a ring's worth a round: producers that refill the ring as fast
    // as it is written must not keep the writer from seeing that it is to end.
    Record record;
    for (std::size_t n = m_ring.Capacity(); n > 0 && m_ring.Take(&record); --n) {
        AddLine(record);
    }
    if (const uint64_t dropped = m_ring.TakeDropped()) {
        Record note{};
        note.timeUs = plat::WallClockMicroseconds();
        note.thread = plat::CurrentThreadId();
        note.event = Event::RecordsDropped;
        note.value[0] = static_cast<int64_t>(dropped);
        AddLine(note);
    }
    Flush();
}

void LogWriter::AddLine(const Record& record) {
    if (m_batch.size() - m_batchUsed < kLongestLine) {
        Flush();
    }
    m_batchUsed += FormatLine(record, m_prefix, m_batch.data() + m_batchUsed, kLongestLine);
}

void LogWriter::Flush() {
    if (m_batchUsed == 0) {
        return;
    }
    if (m_file.Size() >= m_rotationBytes) {
        m_file.Rotate(m_path, m_rotatedPath);
    }
    // A full disk or a file gone read-only loses these lines and nothing else.
    m_file.Append(m_batch.data(), m_batchUsed);
    m_batchUsed = 0;
}

}  // namespace kq::asio::diag
