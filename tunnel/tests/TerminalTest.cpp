// The built ravlin as a user meets it, on a pipe and on a pseudo-terminal: help, list and failure blocks compared
// byte for byte with the expected screens in golden/.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    int code = -1;
    std::string out;
};

std::vector<char*> argvOf(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// A fixed environment: no colour overrides, no inherited sizes, a known terminal type.
void resetEnvironment(bool terminal) {
    clearenv();
    setenv("PATH", "/usr/bin:/bin", 1);
    setenv("TERM", terminal ? "xterm-256color" : "dumb", 1);
    setenv("COLUMNS", "80", 1);
    setenv("LINES", "24", 1);
}

std::string readAll(int fd) {
    std::string out;
    char buffer[4096];
    while (true) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // end of the pipe, or EIO once the terminal's last writer is gone
    }
    return out;
}

Outcome onPipe(std::vector<std::string> args) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        resetEnvironment(false);
        auto argv = argvOf(args);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    Outcome r;
    r.out = readAll(fds[0]);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

Outcome onTerminal(std::vector<std::string> args) {
    int master = -1;
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        termios mode{};
        tcgetattr(0, &mode);
        mode.c_oflag &= ~tcflag_t(OPOST);  // line feeds as written, no carriage returns added
        tcsetattr(0, TCSANOW, &mode);
        resetEnvironment(true);
        auto argv = argvOf(args);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Outcome r;
    r.out = readAll(master);
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// UPDATE_GOLDEN=1 rewrites the expected screens from what the build prints (review the diff before committing).
std::string golden(const std::string& name, const std::string& actual) {
    std::string path = std::string(GOLDEN_DIR) + "/" + name;
    if (std::getenv("UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << actual;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "missing golden file " << name;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Case {
    std::string golden;
    std::vector<std::string> args;
    int code;
};

}  // namespace

TEST(RavlinTerminal, HelpListAndFailuresOnAPipeAndATerminal) {
    const Case cases[] = {
        {"list", {"list"}, 0},
        {"help-token-get", {"help", "token:get"}, 0},
        {"help-share-raw", {"share", "--help", "--raw"}, 0},
        {"list-raw", {"list", "--raw"}, 0},
        {"missing-argument", {"share"}, 1},
        {"missing-argument-verbose", {"share", "-v"}, 1},
        {"unknown-namespace", {"list", "nothing:here", "--raw"}, 1},
        {"ambiguous", {"help", "default"}, 1},
    };
    for (const auto& k : cases) {
        std::vector<std::string> args{RAVLIN};
        args.insert(args.end(), k.args.begin(), k.args.end());
        Outcome piped = onPipe(args);
        EXPECT_EQ(piped.code, k.code) << k.golden;
        EXPECT_EQ(piped.out, golden(k.golden + ".pipe.txt", piped.out)) << k.golden;
        Outcome terminal = onTerminal(args);
        EXPECT_EQ(terminal.code, k.code) << k.golden;
        EXPECT_EQ(terminal.out, golden(k.golden + ".tty.txt", terminal.out)) << k.golden;
    }
}
