// A forked child process for the tests in which a second program shares the
// device: it reports to the parent over one pipe, takes commands over
// another, and is killed and reaped whatever happens to the test. Fork it
// before the test starts any thread of its own.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace kq::test {

class ChildProcess {
public:
    // Runs body(reportFd, commandFd) in the child, which must end with
    // _exit (or wait to be killed). Started() tells whether the fork worked.
    template <typename Body>
    explicit ChildProcess(Body body) {
        int report[2] = {-1, -1};
        int command[2] = {-1, -1};
        if (::pipe(report) != 0 || ::pipe(command) != 0) {
            return;
        }
        std::fflush(nullptr);  // nothing buffered is written twice
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(report[0]);
            ::close(command[1]);
            body(report[1], command[0]);
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(command[0]);
        m_reportFd = report[0];
        m_commandFd = command[1];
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
    int Pid() const { return m_pid; }
    // The next report: the bytes up to a newline, or what came before the
    // child ended.
    std::string ReadLine() {
        std::string line;
        char c = 0;
        while (::read(m_reportFd, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }
    bool Tell(char command) { return ::write(m_commandFd, &command, 1) == 1; }
    void Kill() { ::kill(m_pid, SIGKILL); }
    // Waits until the child has ended; its state is all gone after this.
    void Reap() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    // Child side: a line to the parent, and a wait until the parent says
    // `until` or goes away.
    static bool WriteLine(int reportFd, const std::string& line) {
        const std::string text = line + "\n";
        return ::write(reportFd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    static void WaitFor(int commandFd, char until) {
        char command = 0;
        while (::read(commandFd, &command, 1) == 1 && command != until) {
        }
    }

private:
    pid_t m_pid = -1;
    int m_reportFd = -1;
    int m_commandFd = -1;
};

}  // namespace kq::test
