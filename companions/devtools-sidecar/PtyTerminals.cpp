#include "companions/devtools-sidecar/PtyTerminals.h"

#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

extern char** environ;

namespace devtools {

struct PtyTerminals::Terminal {
    std::string worktreeId, terminalId;
    bool named = false;
    bool script = false;  // a named script's, not the user's shell
    pid_t pid = -1;
    int master = -1;
    bool attached = true;
    // A script attached since its start: what it printed went out as it came, so the run's own spawn that follows
    // replays none of it again.
    bool ownSpawnPending = false;
    // Replaced by a new script of the same id: its output and end are no one's any more.
    bool superseded = false;
    // Ended by terminal.kill: its end is reported even when a new script takes its place before it is gone.
    bool killed = false;
    std::string replay;
};

struct PtyTerminals::State {
    std::mutex lock;
    Emit emit;
    std::map<std::string, std::shared_ptr<Terminal>> terminals;  // worktree id "\n" terminal id
    // Terminals whose script ended by itself: a spawn that only attaches to one (as a run's own spawn does, which
    // can come after a quick script's end) opens no shell there.
    std::set<std::string> endedScripts;

    void send(const Json& message) {
        Emit copy;
        {
            std::lock_guard guard(lock);
            copy = emit;
        }
        if (copy) copy(message);
    }
};

namespace {

using Json = PtyTerminals::Json;

// The sidecar's environment with TERM set (unless added) and the added variables in place of any of the same name.
std::vector<std::string> childEnvironment(const PtyTerminals::Environment& added) {
    std::vector<std::string> variables;
    for (char** each = environ; each != nullptr && *each != nullptr; ++each) {
        const std::string_view variable(*each);
        const std::string name(variable.substr(0, variable.find('=')));
        if (name != "TERM" && !added.contains(name)) variables.emplace_back(variable);
    }
    if (!added.contains("TERM")) variables.emplace_back("TERM=xterm-256color");
    for (const auto& [name, value] : added) {
        std::string variable = name;
        variable += '=';
        variable += value;
        variables.push_back(std::move(variable));
    }
    return variables;
}

std::string keyOf(const std::string& worktreeId, const std::string& terminalId) {
    return worktreeId + '\n' + terminalId;
}

Json base(const std::string& type, const PtyTerminals::Terminal& terminal) {
    Json message{{"type", type}, {"worktreeId", terminal.worktreeId}};
    if (terminal.named) message["terminalId"] = terminal.terminalId;
    return message;
}

void setSize(int fd, int cols, int rows) {
    if (cols <= 0 || rows <= 0) return;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(fd, TIOCSWINSZ, &size);
}

// The length of the UTF-8 sequence a lead byte starts; 0 for a byte that cannot start one.
int sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

bool validSequence(const unsigned char* s, int length) {
    for (int i = 1; i < length; ++i)
        if ((s[i] & 0xC0) != 0x80) return false;
    if (length == 3 && ((s[0] == 0xE0 && s[1] < 0xA0) || (s[0] == 0xED && s[1] >= 0xA0))) return false;
    if (length == 4 && ((s[0] == 0xF0 && s[1] < 0x90) || (s[0] == 0xF4 && s[1] >= 0x90))) return false;
    return true;
}

void readOutput(std::shared_ptr<PtyTerminals::State> state, std::shared_ptr<PtyTerminals::Terminal> terminal) {
    std::string carry;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(terminal->master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO once the last process holding the terminal is gone
        std::string text = validUtf8(carry, buffer, std::size_t(n));
        if (text.empty()) continue;
        bool attached = false;
        {
            std::lock_guard guard(state->lock);
            terminal->replay += text;
            if (terminal->replay.size() > PtyTerminals::replayLimit) {
                std::size_t cut = terminal->replay.size() - PtyTerminals::replayLimit;
                while (cut < terminal->replay.size() &&
                       (static_cast<unsigned char>(terminal->replay[cut]) & 0xC0) == 0x80)
                    ++cut;
                terminal->replay.erase(0, cut);
            }
            attached = terminal->attached;
        }
        if (attached) {
            Json message = base("terminal.data", *terminal);
            message["data"] = text;
            state->send(message);
        }
    }
    int status = 0;
    while (::waitpid(terminal->pid, &status, 0) < 0 && errno == EINTR) {}
    const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    {
        std::lock_guard guard(state->lock);
        auto found = state->terminals.find(keyOf(terminal->worktreeId, terminal->terminalId));
        if (found != state->terminals.end() && found->second == terminal) {
            state->terminals.erase(found);
            if (terminal->script && !terminal->killed)
                state->endedScripts.insert(keyOf(terminal->worktreeId, terminal->terminalId));
        }
        ::close(terminal->master);
    }
    {
        std::lock_guard guard(state->lock);
        if (terminal->superseded && !terminal->killed) return;
    }
    Json message = base("terminal.exited", *terminal);
    message["exitCode"] = exitCode;
    state->send(message);
}

}  // namespace

std::string validUtf8(std::string& carry, const char* bytes, std::size_t size) {
    std::string input = std::move(carry);
    carry.clear();
    input.append(bytes, size);
    std::string out;
    out.reserve(input.size());
    const auto* s = reinterpret_cast<const unsigned char*>(input.data());
    std::size_t i = 0;
    while (i < input.size()) {
        const int length = sequenceLength(s[i]);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (i + std::size_t(length) > input.size()) {
            // Perhaps the start of a character the next read ends.
            bool prefix = true;
            for (std::size_t j = i + 1; j < input.size(); ++j) prefix = prefix && (s[j] & 0xC0) == 0x80;
            if (prefix) {
                carry = input.substr(i);
                break;
            }
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (!validSequence(s + i, length)) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(input, i, std::size_t(length));
        i += std::size_t(length);
    }
    return out;
}

PtyTerminals::PtyTerminals(Emit emit) : state_(std::make_shared<State>()) { state_->emit = std::move(emit); }

PtyTerminals::~PtyTerminals() {
    std::lock_guard guard(state_->lock);
    state_->emit = nullptr;
    // The readers end on their own once their processes are gone.
    for (const auto& [key, terminal] : state_->terminals) ::kill(-terminal->pid, SIGKILL);
}

bool PtyTerminals::spawn(const std::string& worktreeId, const std::string& terminalId, bool named,
                         const std::string& folder, int cols, int rows, bool forceReplay,
                         const std::vector<std::string>& command, const Environment& environment) {
    {
        std::unique_lock guard(state_->lock);
        const std::string key = keyOf(worktreeId, terminalId);
        auto found = state_->terminals.find(key);
        if (found == state_->terminals.end() && command.empty() && state_->endedScripts.contains(key)) return true;
        state_->endedScripts.erase(key);
        if (found != state_->terminals.end() && !command.empty()) {
            // A script run again in its terminal takes the place of the one running there.
            found->second->superseded = true;
            found->second->attached = false;
            ::kill(-found->second->pid, SIGHUP);
            ::kill(found->second->pid, SIGHUP);
            state_->terminals.erase(found);
        } else if (found != state_->terminals.end()) {
            std::shared_ptr<Terminal> terminal = found->second;
            terminal->attached = true;
            setSize(terminal->master, cols, rows);
            const bool ownSpawn = std::exchange(terminal->ownSpawnPending, false);
            const std::string replay = forceReplay && !ownSpawn ? terminal->replay : std::string();
            guard.unlock();
            if (!replay.empty()) {
                Json message{{"type", "terminal.data"}, {"worktreeId", terminal->worktreeId}, {"data", replay}};
                if (terminal->named) message["terminalId"] = terminal->terminalId;
                state_->send(message);
            }
            return true;
        }
    }
    std::string shell = "/bin/sh";
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_shell && *user->pw_shell) shell = user->pw_shell;
    std::vector<std::string> arguments = command.empty() ? std::vector<std::string>{shell, "-l"} : command;
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Made before the fork: the child of a threaded process may not allocate.
    std::vector<std::string> variables = childEnvironment(environment);
    std::vector<char*> envp;
    envp.reserve(variables.size() + 1);
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    winsize size{};
    size.ws_col = static_cast<unsigned short>(cols > 0 ? cols : 80);
    size.ws_row = static_cast<unsigned short>(rows > 0 ? rows : 24);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return false;
    if (pid == 0) {
        // The sidecar blocks its ending signals for its own wait; the shell must not inherit that.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Nothing else of the sidecar's (its listening socket above all) reaches the shell.
        ::close_range(3, ~0U, 0);
        if (::chdir(folder.c_str()) != 0) _exit(127);
        ::execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    auto terminal = std::make_shared<Terminal>();
    terminal->worktreeId = worktreeId;
    terminal->terminalId = terminalId;
    terminal->named = named;
    terminal->script = !command.empty();
    terminal->ownSpawnPending = terminal->script;
    terminal->pid = pid;
    terminal->master = master;
    {
        std::lock_guard guard(state_->lock);
        state_->terminals[keyOf(worktreeId, terminalId)] = terminal;
    }
    std::thread(readOutput, state_, terminal).detach();
    return true;
}

void PtyTerminals::write(const std::string& worktreeId, const std::string& terminalId, const std::string& data) {
    std::lock_guard guard(state_->lock);
    auto found = state_->terminals.find(keyOf(worktreeId, terminalId));
    if (found == state_->terminals.end()) return;
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(found->second->master, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += std::size_t(n);
    }
}

void PtyTerminals::resize(const std::string& worktreeId, const std::string& terminalId, int cols, int rows) {
    std::lock_guard guard(state_->lock);
    auto found = state_->terminals.find(keyOf(worktreeId, terminalId));
    if (found != state_->terminals.end()) setSize(found->second->master, cols, rows);
}

void PtyTerminals::detach(const std::string& worktreeId, const std::string& terminalId) {
    std::lock_guard guard(state_->lock);
    auto found = state_->terminals.find(keyOf(worktreeId, terminalId));
    if (found != state_->terminals.end()) {
        found->second->attached = false;
        // What it prints from now on reaches no one until a spawn replays it.
        found->second->ownSpawnPending = false;
    }
}

void PtyTerminals::kill(const std::string& worktreeId, const std::string& terminalId) {
    std::lock_guard guard(state_->lock);
    state_->endedScripts.erase(keyOf(worktreeId, terminalId));
    auto found = state_->terminals.find(keyOf(worktreeId, terminalId));
    if (found == state_->terminals.end()) return;
    found->second->attached = true;  // its end is reported
    found->second->killed = true;
    ::kill(-found->second->pid, SIGHUP);
    ::kill(found->second->pid, SIGHUP);
}

std::size_t PtyTerminals::running() const {
    std::lock_guard guard(state_->lock);
    return state_->terminals.size();
}

}  // namespace devtools
