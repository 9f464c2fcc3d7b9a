// The platform pieces the shared device state stands on: region names,
// creating and opening a region, process ids and the lock inside a region.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "SimTestSupport.h"

using namespace kq;
using namespace kq::sim::test;

namespace {

// Tests the platform layer that shared device state rests on. SharedMemoryObjectName maps any text
// to a region name, SharedMemory creates, opens and removes named regions, and ProcessAlive checks
// a process id. The shared lock is a 32-bit atomic word that holds the holder's process id, or 0
// when free. ValidObjectName accepts a name of 2 to 80 characters: a leading '/' followed only by
// ASCII letters, digits, '-', '_' and '.'.
bool ValidObjectName(const std::string& name) {
    if (name.size() < 2 || name[0] != '/' || name.size() > 80) {
        return false;
    }
    for (std::size_t i = 1; i < name.size(); ++i) {
        const char c = name[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The texts include pairs that differ only by a trailing space, '/' against '_', or their first
// characters, plus non-ASCII text and an empty string. Each must map to a name that is valid, the
// same on every call, and distinct from all the others. The 300-character path checks that long
// text is fitted into 80 characters without two such texts colliding.
TEST(SharedMemoryNames, AnyTextGivesAValidNameOfItsOwn) {
    const std::string longPath = "/home/user/" + std::string(300, 'x') + "/scenarios/two-units-48k.kq";
    const std::vector<std::string> texts = {
        "scenario:/work/main/scenarios/two-units-48k.kq",
        "scenario:/work/main/scenarios/two-units-48k.kq ",
        "scenario:c:/Users/A B/scénarios/x.kq",
        "a/b",
        "a_b",
        "",
        longPath,
        "/other" + longPath.substr(6),
    };
    std::vector<std::string> names;
    for (const std::string& text : texts) {
        const std::string name = plat::SharedMemoryObjectName(text);
        EXPECT_TRUE(ValidObjectName(name)) << text << " -> " << name;
        EXPECT_EQ(name, plat::SharedMemoryObjectName(text)) << "the same text, the same name";
        for (const std::string& other : names) {
            EXPECT_NE(name, other) << text;
        }
        names.push_back(name);
    }
    EXPECT_NE(names[0].find("two-units-48k.kq"), std::string::npos) << "the file name stays readable";
}

// Create makes a zero-filled region the first time and attaches to the same bytes afterwards. Open
// refuses a size larger than the region. RemoveName drops only the name: an existing mapping keeps
// its bytes, while the next Create starts from zeros. A size of 0 is refused.
TEST(SharedMemory, TheFirstCreatesZeroFilledTheOthersOpen) {
    const std::string name = UniqueStateName("region");
    constexpr std::size_t kBytes = 4096;
    plat::SharedMemory first;
    ASSERT_TRUE(first.Create(name, kBytes));
    EXPECT_TRUE(first.CreatedNew());
    EXPECT_EQ(first.Size(), kBytes);
    auto* bytes = static_cast<unsigned char*>(first.Address());
    EXPECT_EQ(std::count(bytes, bytes + kBytes, 0), static_cast<long>(kBytes));
    std::memcpy(bytes + 100, "shared", 6);

    plat::SharedMemory second;
    ASSERT_TRUE(second.Create(name, kBytes));
    EXPECT_FALSE(second.CreatedNew());
    EXPECT_NE(second.Address(), first.Address()) << "a mapping of its own";
    EXPECT_EQ(std::memcmp(static_cast<unsigned char*>(second.Address()) + 100, "shared", 6), 0);

    plat::SharedMemory opened;
    EXPECT_TRUE(opened.Open(name, kBytes));
    EXPECT_FALSE(opened.Open(name, kBytes * 2)) << "smaller than asked for";
    EXPECT_EQ(opened.Address(), nullptr);

    plat::SharedMemory::RemoveName(name);
    plat::SharedMemory missing;
    EXPECT_FALSE(missing.Open(name, kBytes));
    // Opening a removed name must fail with the platform's file-not-found error.
    EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);
    EXPECT_EQ(std::memcmp(static_cast<unsigned char*>(second.Address()) + 100, "shared", 6), 0)
        << "who has it mapped keeps it";
    plat::SharedMemory fresh;
    ASSERT_TRUE(fresh.Create(name, kBytes));
    EXPECT_TRUE(fresh.CreatedNew());
    EXPECT_EQ(static_cast<unsigned char*>(fresh.Address())[100], 0);
    plat::SharedMemory::RemoveName(name);

    EXPECT_FALSE(fresh.Create(name, 0));
    EXPECT_EQ(fresh.Address(), nullptr);
}

TEST(Processes, OnlyRunningProcessesAreAlive) {
    EXPECT_TRUE(plat::ProcessAlive(plat::CurrentProcessId()));
    EXPECT_TRUE(plat::ProcessAlive(static_cast<uint32_t>(::getppid())));
    // 0, kEndedProcessId and ids with the top bit set must all count as not running.
    for (const uint32_t nobody : {0u, kEndedProcessId, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(plat::ProcessAlive(nobody)) << nobody;
    }
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so the forked copy runs no exit handlers and none of gtest's
    // teardown.
    if (child == 0) {
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(plat::ProcessAlive(static_cast<uint32_t>(child))) << "ended and reaped";
}

// Four threads each take the guard 2000 times around a plain increment. Any overlap could lose an
// increment, so the total must come out exact and the word must end at 0.
TEST(SharedLock, KeepsThreadsApart) {
    std::atomic<uint32_t> word{0};
    uint64_t counter = 0;  // guarded by the lock only
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                plat::SharedLockGuard guard(word);
                ++counter;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, uint64_t{kThreads} * kRounds);
    EXPECT_EQ(word.load(), 0u);
}

TEST(SharedLock, IsTakenOverFromAProcessThatEndedHoldingIt) {
    // A word that holds kEndedProcessId is taken over at once: acquiring stores this process's id,
    // and releasing stores 0.
    std::atomic<uint32_t> word{kEndedProcessId};
    plat::AcquireSharedLock(word);
    EXPECT_EQ(word.load(), plat::CurrentProcessId());
    plat::ReleaseSharedLock(word);
    EXPECT_EQ(word.load(), 0u);
}

// A holder that cannot run (stopped by a signal, as by Ctrl-Z or a debugger
// break), and a live process that keeps the word (a process id taken over by
// a process that never held the lock): others go on, the first at once, the
// second after the lock's time bound. The old holder's release, should it
// run on, leaves the new holder's hold alone.
TEST(SharedLock, IsTakenOverFromAStoppedOrEverlastingHolder) {
    plat::SharedMemory memory;
    // The word lives in a shared region so that the forked child's hold is visible to the parent.
    ASSERT_TRUE(memory.Create(UniqueStateName("lock"), sizeof(std::atomic<uint32_t>)));
    auto* const word = static_cast<std::atomic<uint32_t>*>(memory.Address());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        plat::AcquireSharedLock(*word);
        ::raise(SIGSTOP);
        ::_exit(0);
    }
    int status = 0;
    // WUNTRACED makes waitpid return as soon as the child stops, while it still holds the lock.
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(word->load(), static_cast<uint32_t>(child));
    plat::AcquireSharedLock(*word);
    EXPECT_EQ(word->load(), plat::CurrentProcessId());
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    plat::ReleaseSharedLock(*word);

    const auto parent = static_cast<uint32_t>(::getppid());  // runs, never takes this lock
    ASSERT_TRUE(plat::ProcessAlive(parent));
    // Storing the parent's id makes a running process look like the holder, so the acquire below
    // has to wait out the time bound before it takes over.
    word->store(parent);
    plat::AcquireSharedLock(*word);
    EXPECT_EQ(word->load(), plat::CurrentProcessId());
    std::atomic<uint32_t> other{parent};
    plat::ReleaseSharedLock(other);  // not this process's hold: stays
    EXPECT_EQ(other.load(), parent);
    plat::ReleaseSharedLock(*word);
    EXPECT_EQ(word->load(), 0u);
    plat::SharedMemory::RemoveName(UniqueStateName("lock"));
}

}  // namespace
