// A second program for the tests in which several processes share the
// device. The child is this very test program started afresh (posix_spawn of
// /proc/self/exe), running only one test: its role, a test named
// Suite.DISABLED_Name that does nothing unless this process was started for
// it. A plain fork() would copy a process that already runs threads (the
// driver's notification thread, the simulated clock, the sanitizers' own), and
// a lock one of them held at that moment (an allocator's, say) would stay held
// for good in the copy; a fresh program holds nothing.
//
// The child reports to the parent over one pipe and takes one-character
// commands over another; the parent kills and reaps it whatever happens to
// the test. Start children from the test's own thread only: a process spawned
// meanwhile by another thread would inherit the child's pipe ends.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace kq::test {

// The environment variable that tells a child its role: the file descriptors
// of its two pipe ends, the role's test name and the role's arguments, one a
// line.
inline constexpr char kChildRoleVariable[] = "KQ_TEST_CHILD_ROLE";

// Child side: what a role test is given.
struct ChildRole {
    int reportFd = -1;
    int commandFd = -1;
    std::vector<std::string> arguments;

    // A line to the parent.
    bool WriteLine(const std::string& line) const {
        const std::string text = line + "\n";
        return ::write(reportFd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    // Returns once the parent says `until` or has gone away.
    void WaitFor(char until) const {
        char command = 0;
        while (::read(commandFd, &command, 1) == 1 && command != until) {
        }
    }
};

// The role of this process if it was started as a child for the test now
// running; nothing otherwise (the role test then returns at once).
inline std::optional<ChildRole> ThisChildRole() {
    const char* value = std::getenv(kChildRoleVariable);
    const ::testing::TestInfo* running = ::testing::UnitTest::GetInstance()->current_test_info();
    if (value == nullptr || running == nullptr) {
        return std::nullopt;
    }
    std::istringstream lines(value);
    ChildRole role;
    std::string fds, name;
    if (!std::getline(lines, fds) || !std::getline(lines, name) ||
        name != std::string(running->test_suite_name()) + "." + running->name() ||
        std::sscanf(fds.c_str(), "%d %d", &role.reportFd, &role.commandFd) != 2) {
        return std::nullopt;
    }
    for (std::string argument; std::getline(lines, argument);) {
        role.arguments.push_back(argument);
    }
    return role;
}

// Parent side.
class ChildProcess {
public:
    // Starts this test program again, running only the test `role`
    // ("Suite.DISABLED_Name") with `arguments` (none may hold a newline).
    // Started() tells whether that worked.
    ChildProcess(const std::string& role, const std::vector<std::string>& arguments) {
        int report[2] = {-1, -1};
        int command[2] = {-1, -1};
        if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(command, O_CLOEXEC) != 0) {
            CloseAll(report, command);
            return;
        }
        // The child's ends stay open across exec; the parent's do not.
        ::fcntl(report[1], F_SETFD, 0);
        ::fcntl(command[0], F_SETFD, 0);

        std::string value = std::to_string(report[1]) + " " + std::to_string(command[0]) + "\n" + role;
        for (const std::string& argument : arguments) {
            value += "\n" + argument;
        }
        // The parent's own test options (its output file, its repeats) are
        // not the child's.
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, "GTEST_", 6) != 0 &&
                std::strncmp(*entry, kChildRoleVariable, sizeof kChildRoleVariable - 1) != 0) {
                environment.emplace_back(*entry);
            }
        }
        environment.push_back(std::string(kChildRoleVariable) + "=" + value);
        std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=" + role,
                                         "--gtest_also_run_disabled_tests", "--gtest_repeat=1", "--gtest_brief=1"};

        std::vector<char*> argv = Pointers(args);
        std::vector<char*> envp = Pointers(environment);
        pid_t pid = -1;
        const bool spawned = ::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) == 0;
        ::close(report[1]);
        ::close(command[0]);
        m_reportFd = report[0];
        m_commandFd = command[1];
        m_pid = spawned ? pid : -1;
    }
    ~ChildProcess() {
        if (m_pid > 0) {
            Kill();
            Reap();
        }
        ::close(m_reportFd);
        ::close(m_commandFd);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // The next report: the bytes up to a newline, or what came before the
    // child ended. A child that says nothing for two minutes is taken as
    // stuck: the test fails instead of hanging.
    std::string ReadLine() {
        std::string line;
        char c = 0;
        pollfd ready{m_reportFd, POLLIN, 0};
        for (;;) {
            const int polled = ::poll(&ready, 1, kStuckMs);
            if (polled < 0 && errno == EINTR) {
                continue;
            }
            if (polled != 1 || ::read(m_reportFd, &c, 1) != 1 || c == '\n') {
                return line;
            }
            line += c;
        }
    }
    bool Tell(char command) { return ::write(m_commandFd, &command, 1) == 1; }
    void Kill() { ::kill(m_pid, SIGKILL); }
    // Waits until the child has ended, all its state gone; its wait status.
    int Reap() {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return status;
    }

private:
    static constexpr int kStuckMs = 120000;

    static std::vector<char*> Pointers(std::vector<std::string>& texts) {
        std::vector<char*> pointers;
        for (std::string& text : texts) {
            pointers.push_back(text.data());
        }
        pointers.push_back(nullptr);
        return pointers;
    }
    static void CloseAll(int (&a)[2], int (&b)[2]) {
        for (const int fd : {a[0], a[1], b[0], b[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    pid_t m_pid = -1;
    int m_reportFd = -1;
    int m_commandFd = -1;
};

}  // namespace kq::test
