// The log's file: the writer counts what found the ring full, several
// processes append to one file without mixing their lines, and the file is
// renamed with a `.1` suffix when it has passed its limit; a writer that
// cannot end holds up nobody.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "asio-driver/diagnostics/Log.h"
#include "asio-driver/diagnostics/LogConstants.h"
#include "asio-driver/diagnostics/LogWriter.h"
#include "diagnostics/LogHome.h"

namespace kq::asio::diag {
namespace {

using test::LogHome;

TEST(DiagnosticLogFile, TheWriterWritesHowManyRecordsFoundTheRingFull) {
    LogHome home;
    LogRing ring(4);
    LogWriter writer(ring, ThisDriverPrefix());
    ASSERT_TRUE(writer.OpenFile(home.LogPath(), kRotationBytes));
    for (int i = 0; i < 6; ++i) {
        if (Record* record = ring.Claim()) {
            *record = Record{};
            record->event = Event::Stall;
            record->value[0] = i;
            ring.Publish(record);
        }
    }
    writer.Drain();
    EXPECT_EQ(LogHome::Events(home.LogPath()),
              (std::vector<std::string>{"stall: no buffer event for 0 ms while streaming",
                                        "stall: no buffer event for 1 ms while streaming",
                                        "stall: no buffer event for 2 ms while streaming",
                                        "stall: no buffer event for 3 ms while streaming",
                                        "log: 2 records dropped (the ring was full)"}));
}

// Two processes whose files passed the limit at once, one after the other:
// the first renames; the second finds the name taken by the new file and
// only opens it, so the full file in `.1` is not replaced by the new one.
TEST(DiagnosticLogFile, OnlyTheFirstToCrossTheLimitRenames) {
    LogHome home;
    plat::AppendFile first;
    plat::AppendFile second;
    ASSERT_TRUE(first.Open(home.LogPath()));
    ASSERT_TRUE(second.Open(home.LogPath()));
    const std::string full = "a full file's lines\n";
    ASSERT_TRUE(first.Append(full.data(), full.size()));
    ASSERT_TRUE(first.Rotate(home.LogPath(), home.RotatedPath()));
    const std::string fresh = "the new file's first line\n";
    ASSERT_TRUE(first.Append(fresh.data(), fresh.size()));
    ASSERT_TRUE(second.Rotate(home.LogPath(), home.RotatedPath()));
    const std::string next = "the second process's next line\n";
    ASSERT_TRUE(second.Append(next.data(), next.size()));
    EXPECT_EQ(LogHome::Lines(home.RotatedPath()), (std::vector<std::string>{"a full file's lines"}));
    EXPECT_EQ(LogHome::Lines(home.LogPath()),
              (std::vector<std::string>{"the new file's first line", "the second process's next line"}));
}

// A whole line as the writer writes it, with the process's id and the event.
const std::regex kWholeLine(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} pid (\d+) thread \d+ (64|32)-bit [0-9.]+ \| (.*)$)");
const std::regex kChildLine(R"(^call child line (\d+)$)");
const std::regex kDroppedLine(R"(^log: (\d+) records dropped \(the ring was full\)$)");

constexpr int kLinesPerChild = 3000;

// A child process: its own log session, kLinesPerChild records posted as fast
// as it can (some may find the ring full and are counted), and out.
void RunChild(int startPipe) {
    char go = 0;
    if (::read(startPipe, &go, 1) != 1) {
        ::_exit(2);
    }
    ForgetSwitchForTesting();
    OpenSession();
    if (!On()) {
        ::_exit(3);
    }
    for (int i = 0; i < kLinesPerChild; ++i) {
        PostText(Event::Call, nullptr, 0, "child line %d", i);
    }
    CloseSession();
    ::_exit(0);
}

// Starts two children at once and waits for both; their process ids.
std::vector<pid_t> TwoChildrenLogging() {
    int pipeEnds[2];
    EXPECT_EQ(::pipe(pipeEnds), 0);
    std::vector<pid_t> children;
    for (int c = 0; c < 2; ++c) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeEnds[1]);
            RunChild(pipeEnds[0]);
        }
        children.push_back(child);
    }
    ::close(pipeEnds[0]);
    EXPECT_EQ(::write(pipeEnds[1], "gg", 2), 2);
    ::close(pipeEnds[1]);
    for (pid_t child : children) {
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
    return children;
}

struct ChildLines {
    int lines = 0;      // "child line" records written
    int records = 0;    // every record written (load and unload too)
    int dropped = 0;    // records counted as dropped
    int ordered = 1;    // each child's lines in its order
    int last = -1;
};

// Reads files of the log: false at the first line that is not whole.
::testing::AssertionResult ReadWholeLines(const std::vector<std::string>& paths,
                                          std::map<std::string, ChildLines>* byPid) {
    for (const std::string& path : paths) {
        for (const std::string& line : LogHome::Lines(path)) {
            std::smatch whole;
            if (!std::regex_match(line, whole, kWholeLine)) {
                return ::testing::AssertionFailure() << path << ": not a whole line: " << line;
            }
            ChildLines& child = (*byPid)[whole[1].str()];
            const std::string event = whole[3].str();
            std::smatch part;
            if (std::regex_match(event, part, kChildLine)) {
                const int number = std::stoi(part[1].str());
                child.ordered = child.ordered && number > child.last;
                child.last = number;
                ++child.lines;
            }
            if (std::regex_match(event, part, kDroppedLine)) {
                child.dropped += std::stoi(part[1].str());
            } else {
                ++child.records;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(DiagnosticLogFile, TwoProcessesAppendWholeLinesToOneFile) {
    LogHome home;
    home.SwitchOn();
    const std::vector<pid_t> children = TwoChildrenLogging();
    std::map<std::string, ChildLines> byPid;
    ASSERT_TRUE(ReadWholeLines({home.LogPath()}, &byPid));
    for (pid_t child : children) {
        const ChildLines& lines = byPid[std::to_string(child)];
        // Its load, its lines and its unload: each written or counted.
        EXPECT_EQ(lines.records + lines.dropped, kLinesPerChild + 2);
        EXPECT_GT(lines.lines, 0);
        EXPECT_TRUE(lines.ordered);
    }
}

TEST(DiagnosticLogFile, TwoProcessesCrossingTheLimitRenameTheFileWithoutBreakingALine) {
    constexpr uint64_t kLimit = 16 * 1024;
    LogHome home;
    home.SwitchOn();
    SetRotationBytesForTesting(kLimit);
    TwoChildrenLogging();
    struct stat rotated {};
    ASSERT_EQ(::stat(home.RotatedPath().c_str(), &rotated), 0) << "the file was renamed";
    struct stat current {};
    ASSERT_EQ(::stat(home.LogPath().c_str(), &current), 0) << "and a new one started";
    // A batch is written whole after the size was looked at; another
    // process's batch may land in the file before it is renamed.
    EXPECT_LE(static_cast<uint64_t>(current.st_size), kLimit + 2 * kBatchBytes);
    EXPECT_LE(static_cast<uint64_t>(rotated.st_size), kLimit + 2 * kBatchBytes);
    EXPECT_GE(static_cast<uint64_t>(rotated.st_size), kLimit);
    std::map<std::string, ChildLines> byPid;
    EXPECT_TRUE(ReadWholeLines({home.RotatedPath(), home.LogPath()}, &byPid));
}

// A writer stuck in the file system (here: renaming the full file while
// another process holds the file's lock and never lets go) does not hold up
// the last session's end: it is given up after its bound, and the log stays
// off in that process from then on. Run in a child process, which keeps the
// stuck writer until it exits.
TEST(DiagnosticLogFile, AWriterThatCannotEndIsGivenUpAndTheLogStaysOff) {
    enum Outcome { kEnded = 0, kNotOn = 3, kStillOn = 4, kOnAgain = 5 };
    LogHome home;
    home.SwitchOn();
    const int held = ::open(home.LogPath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ForgetSwitchForTesting();
        SetRotationBytesForTesting(1024);
        OpenSession();
        if (!On()) {
            ::_exit(kNotOn);
        }
        for (int i = 0; i < 200; ++i) {  // far past the limit
            PostText(Event::Call, nullptr, 0, "child line %d", i);
        }
        // Once they are in the file, the writer's next lines find it full:
        // it renames it first, and waits for the lock.
        struct stat file {};
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((::stat(home.LogPath().c_str(), &file) != 0 || file.st_size < 1024) &&
               std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        PostText(Event::Call, nullptr, 0, "child line %d", 200);
        CloseSession();  // returns once the writer's bound has passed
        if (On()) {
            ::_exit(kStillOn);
        }
        OpenSession();
        const bool onAgain = On();
        CloseSession();
        ::_exit(onAgain ? kOnAgain : kEnded);
    }
    ASSERT_GT(child, 0);
    // Bounded, so that a session end that hangs fails instead of hanging
    // the test; no time is asserted.
    int status = 0;
    pid_t ended = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ::close(held);
    ASSERT_EQ(ended, child) << "the session's end waited for the stuck writer";
    ASSERT_TRUE(WIFEXITED(status)) << "child status " << status;
    EXPECT_EQ(WEXITSTATUS(status), kEnded);
    EXPECT_FALSE(LogHome::Lines(home.LogPath()).empty()) << "what came before the rename was written";
}

}  // namespace
}  // namespace kq::asio::diag
