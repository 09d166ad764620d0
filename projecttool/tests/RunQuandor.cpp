/*
 * Runs a program for the tests and collects its status, output and errors. `run_quandor` takes it
 * from start to end with the null device as input, while `Session` leaves it running on a terminal
 * of its own so that a test can watch and type. Both get their environment from `environment_for`,
 * which puts fake build tools first on the PATH and deletes old call records. The fakes write
 * their folder and arguments to files that `recorded_call` reads back. One fakes folder serves the
 * whole test process, so records have to be read before the next run starts.
 */
#include "projecttool/tests/RunQuandor.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/TempHome.h"

namespace quandor::testing {
namespace {

// The record is named after the script's own file name, so one text serves several tools. Each
// call overwrites the file, so only the last call of a tool can be read back.
const char* kRecorder = R"(#!/bin/sh
name=$(basename "$0")
{ printf 'cwd=%s\n' "$PWD"; for a in "$@"; do printf 'arg=%s\n' "$a"; done; } > "$FAKE_CALLS/$name"
)";

// A file that can't be opened gives an empty string, which tests read as "this tool was not
// called".
std::string read_all_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void install_fakes(const std::string& dir) {
    // Ends with status 0 unless a test sets FAKE_STATUS.
    std::string php = std::string(kRecorder) + "exit ${FAKE_STATUS:-0}\n";
    for (const char* name : {"php", "composer", "npm"}) write_file(dir + "/" + name, php, true);

    // A cargo that reports one executable of the package (a recorder script it writes), or fails to compile.
    write_file(dir + "/cargo", std::string(kRecorder) + R"(
if [ "$FAKE_BUILD" = block ]; then
  # Quiet when the interrupt ends the wait: a real build says nothing after the tool has restored the terminal.
  { read line < "$FAKE_FIFO"; } 2>/dev/null
fi
if [ "$FAKE_BUILD" = fail ]; then
  printf '%s\n' '{"reason":"compiler-message","message":{"level":"warning","rendered":"warning: unused variable\n"}}'
  printf '%s\n' '{"reason":"compiler-message","message":{"level":"error","rendered":"error[E0425]: cannot find value `x`\n"}}'
  printf 'warning: unused import\n  --> src/main.rs:1:5\n\nerror: could not compile `app`\n  note: see above\n' >&2
  exit 101
fi
mkdir -p target/debug
cp "$FAKE_TOOLS/runner" target/debug/app
printf '{"reason":"compiler-artifact","target":{"kind":["lib"]},"manifest_path":"%s/Cargo.toml","executable":null}\n' "$PWD"
printf '{"reason":"compiler-artifact","target":{"kind":["bin"]},"manifest_path":"%s/Cargo.toml","executable":"%s/target/debug/app"}\n' "$PWD" "$PWD"
if [ "$FAKE_BUILD" = two ]; then
  printf '{"reason":"compiler-artifact","target":{"kind":["bin"]},"manifest_path":"%s/Cargo.toml","executable":"%s/target/debug/other"}\n' "$PWD" "$PWD"
fi
printf '{"reason":"build-finished","success":true}\n'
)",
               true);

    // The third argument is taken as the output path, so the tool has to pass the path in that
    // position.
    write_file(dir + "/go", std::string(kRecorder) + R"(
if [ "$FAKE_BUILD" = fail ]; then
  printf '# app\n./main.go:3:2: undefined: x\n' >&2
  exit 2
fi
cp "$FAKE_TOOLS/runner" "$3"
)",
               true);

    // The program a build produces: records itself as "runner".
    write_file(dir + "/runner", R"(#!/bin/sh
{ printf 'cwd=%s\n' "$PWD"; for a in "$@"; do printf 'arg=%s\n' "$a"; done; } > "$FAKE_CALLS/runner"
exit ${FAKE_STATUS:-0}
)",
               true);
}

// Does one read of at most 4096 bytes. End of file or an error closes the stream for the caller;
// on Linux a terminal master reports its end as an error once the other side is closed. After
// EINTR the stream stays open and the caller tries again.
void drain(int fd, std::string& sink, bool& open) {
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        sink.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
        open = false;
    }
}

}  // namespace

std::string fake_tools_dir() {
    // Created on the first call and reused for the rest of the process.
    static std::string dir = [] {
        std::string d = plix::testing::makeTempDir("fakes");
        std::filesystem::create_directories(d + "/bin");
        std::filesystem::create_directories(d + "/calls");
        install_fakes(d + "/bin");
        return d;
    }();
    return dir;
}

std::string recorded_call(const std::string& tool) { return read_all_file(fake_tools_dir() + "/calls/" + tool); }

void write_file(const std::string& path, const std::string& contents, bool executable) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        // The inner block closes the stream before the mode changes, so the contents are written
        // out and a script is no longer open for writing when it is run; Linux refuses to execute
        // a file that is.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << contents;
    }
    if (executable) ::chmod(path.c_str(), 0755);
}

namespace {

// An explicit program wins, then the build folder named by PLIX_BUILD_DIR, then the path compiled
// in.
std::string binary_for(const RunOptions& options) {
    if (!options.program.empty()) return options.program;
    const char* build_dir = std::getenv("PLIX_BUILD_DIR");
    return build_dir != nullptr ? std::string(build_dir) + "/bin/quandor" : std::string(QUANDOR_BINARY);
}

// Builds the environment from nothing, so variables of the test process don't reach the program
// unless listed here.
std::vector<std::string> environment_for(const RunOptions& options, bool terminal) {
    std::string tools = fake_tools_dir();
    std::map<std::string, std::string> env{{"PATH", tools + "/bin:/usr/bin:/bin"},
                                           {"HOME", plix::testing::tempHome()},
                                           {"FAKE_TOOLS", tools + "/bin"},
                                           {"FAKE_CALLS", tools + "/calls"},
                                           // The release check of `new` never reaches out of the machine.
                                           {"QUANDOR_CLI_CODE_HOST", "file:///nonexistent-code-host"}};
    if (terminal) env["TERM"] = "xterm";
    // Runs last, so a test can replace any default, even PATH.
    for (const auto& [key, value] : options.env) env[key] = value;
    std::vector<std::string> out;
    for (const auto& [key, value] : env) out.push_back(key + "=" + value);
    // Deleting the records makes an empty `recorded_call` mean "not called in this run". Names
    // without a record are no error.
    for (const char* name : {"php", "composer", "npm", "cargo", "go", "runner"})
        std::filesystem::remove(tools + "/calls/" + name);
    return out;
}

[[noreturn]] void exec_child(const std::string& binary, const std::vector<std::string>& args,
                             std::vector<std::string>& env, const std::string& cwd) {
    // Status 127 covers both a folder that can't be entered and a program that can't be started,
    // as shells do for a command not found.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(127);
    // The vectors hold pointers into the caller's strings, which have to stay alive and unchanged
    // until `execve`.
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    ::execve(binary.c_str(), argv.data(), envp.data());
    // `_exit` skips exit handlers and stream buffers copied from the test process, which would
    // otherwise run or be written twice.
    _exit(127);
}

// Death by a signal maps to 128 plus its number as in a shell, so SIGKILL gives 137.
int decode_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

RunOutput run_quandor(const std::vector<std::string>& args, const RunOptions& options) {
    std::string binary = binary_for(options);
    std::vector<std::string> env_strings = environment_for(options, options.stderr_tty);

    int out_pipe[2];
    if (::pipe(out_pipe) != 0) throw std::runtime_error("pipe");
    int err_read = -1;
    int err_write = -1;
    if (options.stderr_tty) {
        termios mode{};
        // Raw mode keeps the terminal from turning each "\n" into "\r\n", so the output arrives as
        // written.
        cfmakeraw(&mode);
        winsize size{};
        // With no columns given both sizes are 0, which means an unknown size.
        size.ws_row = options.columns ? 24 : 0;
        size.ws_col = options.columns;
        if (::openpty(&err_read, &err_write, nullptr, &mode, &size) != 0) throw std::runtime_error("openpty");
    } else {
        int err_pipe[2];
        if (::pipe(err_pipe) != 0) throw std::runtime_error("pipe");
        err_read = err_pipe[0];
        err_write = err_pipe[1];
    }

    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_write, 2);
        exec_child(binary, args, env_strings, options.cwd);
    }
    ::close(out_pipe[1]);
    ::close(err_write);

    // The write ends were closed above; a copy left open in this process would keep the loop below
    // from ever seeing the end of the output.
    RunOutput result;
    bool out_open = true;
    bool err_open = true;
    while (out_open || err_open) {
        // `poll` ignores negative descriptors, so a finished stream drops out while the other is
        // still read.
        pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_read : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Tests for any event, not just POLLIN: a hang-up alone also has to reach `drain`, which
        // then marks the stream as ended.
        if (fds[0].revents) drain(out_pipe[0], result.out, out_open);
        if (fds[1].revents) drain(err_read, result.err, err_open);
    }
    ::close(out_pipe[0]);
    ::close(err_read);
    // Waiting comes after reading, so a program that fills a pipe can't block against this
    // process.
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = decode_status(status);
    return result;
}

Session::Session(const std::vector<std::string>& args, RunOptions options) {
    std::string binary = binary_for(options);
    std::vector<std::string> env_strings = environment_for(options, true);
    int out_pipe[2];
    if (::pipe(out_pipe) != 0) throw std::runtime_error("pipe");
    int slave = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = options.columns ? options.columns : 100;
    if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
    pid_ = ::fork();
    // The child starts a new session first, since only a session leader can take a controlling
    // terminal. That terminal is what turns byte 3 into an interrupt. Standard output stays a
    // pipe, apart from the drawing.
    if (pid_ == 0) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(slave, 2);
        ::close(master_);
        exec_child(binary, args, env_strings, options.cwd);
    }
    ::close(slave);
    ::close(out_pipe[1]);
    out_ = out_pipe[0];
}

Session::~Session() {
    // `finish` sets the id to -1, and the test matters: `kill` with -1 would signal every process
    // it may reach.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (out_ >= 0) ::close(out_);
}

// Waits up to the given time for one read. A timeout changes nothing, so callers have to check
// their own condition again.
void Session::read_some(int timeout_ms) {
    pollfd fd{master_, POLLIN, 0};
    if (!master_open_ || ::poll(&fd, 1, timeout_ms) <= 0) return;
    drain(master_, err_, master_open_);
}

// Searches everything written since the start, so a text that appeared earlier matches at once.
// Gives up after ten seconds in total or when the terminal closes.
bool Session::wait_for(std::string_view text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output().find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !master_open_) return false;
        // Passes only the time left, so steady output that doesn't match can't stretch the limit.
        read_some(static_cast<int>(left.count()));
    }
    return true;
}

void Session::send(std::string_view bytes) {
    if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("write to terminal");
}

// Reaches the one process only, unlike an interrupt key, which goes to the whole foreground group.
void Session::signal(int number) { ::kill(pid_, number); }

RunOutput Session::finish() {
    RunOutput result;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Marks the child as collected, so the destructor doesn't signal an id that may already belong
    // to another process.
    pid_ = -1;
    result.status = decode_status(status);
    while (master_open_) read_some(2000);
    bool out_open = true;
    while (out_open) drain(out_, out_text_, out_open);
    result.out = out_text_;
    result.err = output();
    return result;
}

// Reads the mode through the master, which works after the program has ended. Line input, echo and
// signal keys all have to be back on.
bool Session::canonical_echo_mode() const {
    termios mode{};
    if (::tcgetattr(master_, &mode) != 0) return false;
    return (mode.c_lflag & ICANON) && (mode.c_lflag & ECHO) && (mode.c_lflag & ISIG);
}

// The terminal writes "\r\n" for each newline; dropping that "\r" lets tests compare plain text. A
// "\r" that isn't followed by "\n" is kept.
std::string Session::output() const {
    std::string out;
    for (std::size_t i = 0; i < err_.size(); ++i) {
        if (err_[i] == '\r' && i + 1 < err_.size() && err_[i + 1] == '\n') continue;
        out += err_[i];
    }
    return out;
}

}  // namespace quandor::testing
