/*
 * Runs the driver program in a child process for each mode and checks its exit status and output.
 * A fresh process matters because the library stays mapped after a first call, which would spoil
 * the next test's starting point. The tests hand a mode to drive, which collects both streams
 * through pipes, waits for the child and returns what it saw.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

extern char** environ;

namespace {

struct DriverRun {
    int status = -1;  // exit status, or -1 when the driver did not exit
    std::string out, err;
};

// Reads to end of file and closes fd. The end comes only when no process holds the write end any
// more, so drive has to close its own copies before calling this.
std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return text;
}

DriverRun drive(const char* mode) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Close-on-exec keeps the child from inheriting the pipe ends under their own numbers; the
    // copies made here on 1 and 2 stay open across the exec.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    char* argv[] = {const_cast<char*>(LATE_DRIVER), const_cast<char*>(mode), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, LATE_DRIVER, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    DriverRun run;
    // The driver writes little: its error output fits the pipe while the standard output is read.
    run.out = drain(out[0]);
    run.err = drain(err[0]);
    // Without a child there is nothing to wait for, and status stays -1.
    if (rc != 0) return run;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return run;
    // A driver killed by a signal leaves -1, which no test expects.
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

}  // namespace

TEST(LateLibrary, TheLibraryIsMappedOnlyAtTheFirstCallAndEveryArgumentArrives) {
    DriverRun run = drive("calls");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "loaded before: 0\nwrong answers: 0\nloaded after: 1\n");
}

TEST(LateLibrary, ThreadsMakingTheirFirstCallsAtOnceAllReachTheLibrary) {
    DriverRun run = drive("race");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "wrong answers: 0\n");
}

// What is missing ends the program the way the dynamic loader would, naming the library and what it lacks.
TEST(LateLibrary, AMissingLibraryOrFunctionEndsTheProgramWithStatus127AndSaysWhich) {
    struct Case {
        const char* mode;
        std::string says;
    } cases[] = {
        {"missing",
         "lateload_driver: liblateload_missing.so.1: liblateload_missing.so.1: cannot open shared object file"},
        {"absent", "lateload_driver: liblateload_fixture.so.1: "},
    };
    for (const Case& c : cases) {
        DriverRun run = drive(c.mode);
        EXPECT_EQ(run.status, 127) << c.mode;
        // Position 0 only: the message has to begin with this text, and what follows it is left
        // open.
        EXPECT_EQ(run.err.rfind(c.says, 0), 0u) << c.mode << ": " << run.err;
        EXPECT_EQ(run.out, "") << c.mode;
    }
    EXPECT_NE(drive("absent").err.find("late_fixture_absent"), std::string::npos);
}
