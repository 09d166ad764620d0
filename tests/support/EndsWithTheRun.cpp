#include "tests/support/EndsWithTheRun.h"

#include "tests/support/ProcFile.h"
#include "tests/support/TestIsolation.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plix::testing {
namespace {

constexpr const char* runsVariable = "PLIX_TEST_RUNS";

struct Process {
    pid_t parent = 0;
    bool alive = false;
};

std::map<pid_t, Process> processes() {
    std::map<pid_t, Process> table;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // "pid (name) state ppid …": the name may hold blanks, so the fields are read after its last ")".
        const std::string stat = readProcFile("/proc/" + name + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size()) continue;
        const char state = stat[close + 2];
        table[pid_t(std::stol(name))] = {pid_t(std::atol(stat.c_str() + close + 4)), state != 'Z' && state != 'X'};
    }
    return table;
}

bool namesTheRun(pid_t pid, const std::string& folder) {
    const std::string base = "/proc/" + std::to_string(pid);
    return readProcFile(base + "/environ").find(folder) != std::string::npos ||
           readProcFile(base + "/cmdline").find(folder) != std::string::npos;
}

// One pass over the table: the processes that name the run and their descendants get SIGKILL. Returns how many.
int endOnePass(const std::string& folder) {
    const std::map<pid_t, Process> table = processes();
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& [pid, process] : table) children[process.parent].push_back(pid);
    const pid_t self = ::getpid();
    std::vector<pid_t> pending = children[self];
    for (const auto& [pid, process] : table)
        if (process.alive && pid != self && namesTheRun(pid, folder)) pending.push_back(pid);
    std::set<pid_t> ending;
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        if (pid == self || !ending.insert(pid).second) continue;
        for (const pid_t child : children[pid]) pending.push_back(child);
    }
    int ended = 0;
    for (const pid_t pid : ending)
        if (table.at(pid).alive && ::kill(pid, SIGKILL) == 0) ++ended;
    return ended;
}

// The folder outlives the statics the exit handler could otherwise find destroyed.
std::string& runFolder() {
    static auto* folder = new std::string;
    return *folder;
}

pid_t& runProcess() {
    static pid_t process = 0;
    return process;
}

// A forked child that calls exit() (a death test's) is not the run: it would end its siblings.
void endProcessesAtExit() {
    if (::getpid() == runProcess()) endProcessesOfTheRun(runFolder());
}

// The watcher leaves the test's session and group, so that what stops the run (a group's signal, a runner's
// timeout) reaches it late or not at all, and holds none of the test's descriptors: its output would keep the
// runner waiting, its home lock would keep the home.
[[noreturn]] void watch(int parent, const std::string& folder) {
    ::setsid();
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(signal, SIG_IGN);
    if (::dup2(parent, 3) < 0) ::_exit(1);
    ::close_range(4, ~0U, 0);
    const int null = ::open("/dev/null", O_RDWR);
    for (const int stream : {0, 1, 2}) ::dup2(null, stream);
    if (null > 2) ::close(null);
    if (::chdir("/") != 0) ::_exit(1);
    pollfd ended{.fd = 3, .events = POLLIN, .revents = 0};
    while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {}
    endProcessesOfTheRun(folder);
    ::_exit(0);
}

}  // namespace

void endProcessesOfTheRun(const std::string& folder) {
    if (folder.empty()) return;
    // A process being killed may still be forking: passes go on until one finds nothing alive.
    for (int pass = 0; pass < 100 && endOnePass(folder) > 0; ++pass) ::usleep(20000);
}

void endLeftoversWithTheRun() {
    runFolder() = processHome();
    runProcess() = ::getpid();
    const char* outer = std::getenv(runsVariable);
    const std::string runs = (outer && *outer ? std::string(outer) + ":" : std::string()) + runFolder();
    ::setenv(runsVariable, runs.c_str(), 1);
    std::at_quick_exit(endProcessesAtExit);
    std::atexit(endProcessesAtExit);

    // Opened while this process is surely alive: it reads as ready once the process has ended, whoever its parent.
    const int parent = int(::syscall(SYS_pidfd_open, ::getpid(), 0));
    if (parent < 0) return;
    // Forked twice, so that the watcher is no child this process or its tests would see or reap.
    const pid_t middle = ::fork();
    if (middle == 0) {
        if (::fork() == 0) watch(parent, runFolder());
        ::_exit(0);
    }
    ::close(parent);
    if (middle > 0) {
        while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {}
    }
}

}  // namespace plix::testing
