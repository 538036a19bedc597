// Runs a test body in a forked child process, for state that exists once per
// process (the owner window starts once and never again). The child reports
// its failed checks through a pipe and ends with std::exit, so exit-time
// destructors run as at a normal process end: a crash or std::terminate there
// shows up as a signal.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <thread>

struct ChildChecks {
    std::string failures;

    void expect(bool ok, const std::string &what) {
        if (!ok) failures += what + "\n";
    }
};

// Empty when the child passed every check and ended normally; otherwise what
// went wrong.
inline std::string run_in_child(const std::function<void(ChildChecks &)> &body) {
    int channel[2];
    if (pipe(channel) != 0) return "pipe failed";
    const pid_t child = fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        close(channel[0]);
        alarm(30);  // a child stuck waiting ends by SIGALRM instead of hanging the run
        ChildChecks checks;
        try {
            body(checks);
        } catch (const std::exception &e) {
            checks.failures += std::string("unexpected exception: ") + e.what() + "\n";
        }
        for (std::size_t sent = 0; sent < checks.failures.size();) {
            const ssize_t n = write(channel[1], checks.failures.data() + sent, checks.failures.size() - sent);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        close(channel[1]);
        std::exit(checks.failures.empty() ? 0 : 1);
    }
    close(channel[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) report += "child ended by signal " + std::to_string(WTERMSIG(status)) + "\n";
    else if (WEXITSTATUS(status) != 0 && report.empty()) report = "child exited with " + std::to_string(WEXITSTATUS(status));
    return report;
}

// Polls `condition` until it holds or five seconds have passed.
inline bool eventually(const std::function<bool()> &condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
