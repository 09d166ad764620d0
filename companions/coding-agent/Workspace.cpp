/*
 * Gives the agent file reads, listings, searches, writes and shell commands in one root folder.
 * Each file operation first passes the caller's path through resolve(), which refuses a path whose
 * real location is not under the root, and then works on the resolved path it returns. Failures of
 * these come back as sentences in the unexpected side, and long results are cut at fixed bounds.
 * run() takes no path: it starts bash in the root as a process group of its own and keeps that
 * group's id in a file-wide atomic while it waits, where endRunningCommand() finds it.
 */
#include "companions/coding-agent/Workspace.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace codingagent {

namespace fs = std::filesystem;

namespace {

// The first two bounds count bytes, so a cut can land inside a multi-byte character. The notes in
// read() and run() spell out 256 KB and 64 KB and have to change with them.
constexpr std::uintmax_t maxRead = 256u << 10;
constexpr std::size_t maxOutput = 64u << 10;
constexpr std::size_t maxListed = 500;
constexpr std::size_t maxMatches = 200;

// Compares one whole path component, so ".github" is still searched. The folder a search starts
// from is not checked: naming "vendor" as the path does search it.
bool skippedFolder(const fs::path& name) {
    const std::string text = name.string();
    return text == ".git" || text == "node_modules" || text == "vendor";
}

// The unsigned char parameter matters: tolower() is undefined for negative values, which bytes
// above 127 are where char is signed.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The group run() waits for, 0 when there is none. It is a single slot, so it describes one
// running command at a time.
std::atomic<pid_t> runningCommand{0};

}  // namespace

// The id is loaded once, so the test and the kill see the same value. A negative pid addresses the
// whole group, the shell's children included; 0 must be kept out because kill(0) would hit the
// caller's own group.
void endRunningCommand() {
    if (const pid_t group = runningCommand.load(); group > 0) ::kill(-group, SIGKILL);
}

Workspace::Workspace(fs::path root) {
    std::error_code error;
    // root_ needs the same link-free form that resolve() gives its paths, or contains() would
    // compare a link's name with its target's.
    root_ = fs::canonical(root, error);
    if (error) root_ = fs::absolute(root).lexically_normal();
}

// Compares component by component, not as text: with the root /w/site, /w/site2 is refused
// although the string begins alike. The root itself counts as inside.
bool Workspace::contains(const fs::path& canonical) const {
    auto inside = canonical.begin();
    for (auto part = root_.begin(); part != root_.end(); ++part, ++inside)
        if (inside == canonical.end() || *inside != *part) return false;
    return true;
}

std::string Workspace::relative(const fs::path& inside) const {
    const fs::path shown = inside.lexically_relative(root_);
    return shown.empty() || shown == "." ? "." : shown.string();
}

std::expected<fs::path, std::string> Workspace::resolve(const std::string& path, bool mayBeNew) const {
    // System calls end a path at its first NUL, so the name checked and the name opened would
    // differ.
    if (path.find('\0') != std::string::npos) return std::unexpected("The path " + path + " is not valid.");
    const fs::path given = path.empty() ? fs::path(".") : fs::path(path);
    // ".." is removed as text before any link is looked at, so "./src/../index.php" resolves even
    // when src does not exist.
    const fs::path joined = (given.is_absolute() ? given : root_ / given).lexically_normal();
    std::error_code error;
    // With the root /w/site and the new path a/b.txt, the loop moves b.txt and then a into rest
    // and stops at /w/site. A dangling link counts as existing, because its own status is asked
    // for, and then fails in canonical().
    fs::path existing = joined;
    fs::path rest;
    // The nearest part that exists is resolved with its links; what follows it does not exist yet.
    while (!fs::exists(fs::symlink_status(existing, error)) && existing.has_relative_path()) {
        if (!mayBeNew) return std::unexpected("There is no file or folder " + path + " in the workspace.");
        // Joining a name with an empty path would leave a trailing slash, hence the separate first
        // step.
        rest = rest.empty() ? existing.filename() : existing.filename() / rest;
        existing = existing.parent_path();
    }
    const fs::path resolved = fs::canonical(existing, error);
    // A link that points nowhere (or somewhere unreadable) is refused like one that points outside.
    if (error || !contains(resolved))
        return std::unexpected("The path " + path + " is outside the workspace; only files inside " + root_.string() +
                               " can be used.");
    return rest.empty() ? resolved : (resolved / rest).lexically_normal();
}

std::expected<std::string, std::string> Workspace::read(const std::string& path) const {
    auto resolved = resolve(path);
    if (!resolved) return std::unexpected(resolved.error());
    std::error_code error;
    if (fs::is_directory(*resolved, error)) return std::unexpected(path + " is a folder; list it instead.");
    std::ifstream in(*resolved, std::ios::binary);
    if (!in) return std::unexpected(path + " could not be read.");
    std::string content(maxRead, '\0');
    in.read(content.data(), std::streamsize(maxRead));
    // A short file ends the read early, which is no error here; gcount() says how much of the
    // buffer is real.
    content.resize(std::size_t(in.gcount()));
    if (fs::file_size(*resolved, error) > maxRead) content += "\n… (the file goes on; only its first 256 KB are shown)";
    return content;
}

std::expected<std::string, std::string> Workspace::list(const std::string& path) const {
    auto resolved = resolve(path);
    if (!resolved) return std::unexpected(resolved.error());
    std::error_code error;
    if (!fs::is_directory(*resolved, error)) return std::unexpected(path + " is not a folder.");
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(*resolved, error)) {
        std::string name = entry.path().filename().string();
        // is_directory() follows links, so a link to a folder is listed with a slash too.
        if (entry.is_directory(error)) name += "/";
        names.push_back(std::move(name));
    }
    if (error) return std::unexpected(path + " could not be listed.");
    // Directory order is unspecified; sorting before the cut keeps the shown names stable. Of 620
    // entries, 500 are listed and "120 more" reported.
    std::sort(names.begin(), names.end());
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < maxListed; ++i) out += names[i] + "\n";
    if (names.size() > maxListed) out += "… and " + std::to_string(names.size() - maxListed) + " more\n";
    return out.empty() ? std::string("(empty folder)\n") : out;
}

std::expected<std::string, std::string> Workspace::search(const std::string& text, const std::string& path) const {
    if (text.empty()) return std::unexpected("Give the text to search for.");
    auto resolved = resolve(path);
    if (!resolved) return std::unexpected(resolved.error());
    const std::string wanted = lower(text);
    std::string out;
    std::size_t matches = 0;
    // The match count is shared by all files, so the bound holds for the whole search.
    auto searchFile = [&](const fs::path& file) {
        std::error_code error;
        if (fs::file_size(file, error) > (4u << 20) || error) return;
        std::ifstream in(file, std::ios::binary);
        std::size_t number = 0;
        for (std::string line; matches < maxMatches && std::getline(in, line);) {
            ++number;
            if (line.find('\0') != std::string::npos) return;  // a binary file
            // The full line is compared before it is shortened, so a match beyond byte 300 is
            // reported though the shown text lacks it.
            if (lower(line).find(wanted) == std::string::npos) continue;
            if (line.size() > 300) line = line.substr(0, 300) + "…";
            out += relative(file) + ":" + std::to_string(number) + ": " + line + "\n";
            ++matches;
        }
    };
    std::error_code error;
    if (fs::is_regular_file(*resolved, error)) {
        searchFile(*resolved);
    } else {
        fs::recursive_directory_iterator walk(*resolved, fs::directory_options::skip_permission_denied, error);
        for (; !error && walk != fs::recursive_directory_iterator() && matches < maxMatches; walk.increment(error)) {
            if (walk->is_directory(error) && skippedFolder(walk->path().filename())) {
                // This has to happen before the loop's increment, which would otherwise step into
                // the folder.
                walk.disable_recursion_pending();
                continue;
            }
            // Links are not followed: one could lead out of the workspace.
            if (walk->is_symlink(error) || !walk->is_regular_file(error)) continue;
            searchFile(walk->path());
        }
    }
    if (out.empty()) return std::string("No matches.\n");
    if (matches >= maxMatches) out += "(only the first " + std::to_string(maxMatches) + " matches are shown)\n";
    return out;
}

std::expected<std::string, std::string> Workspace::write(const std::string& path, const std::string& content) const {
    auto resolved = resolve(path, true);
    if (!resolved) return std::unexpected(resolved.error());
    std::error_code error;
    if (fs::is_directory(*resolved, error)) return std::unexpected(path + " is a folder.");
    // Runs only once the path was accepted, so a refused write leaves no folders behind.
    fs::create_directories(resolved->parent_path(), error);
    if (error) return std::unexpected("The folder for " + path + " could not be created: " + error.message() + ".");
    // The last part, when it is new, must not turn into a link between the check and the write.
    const int fd = ::open(resolved->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return std::unexpected(path + " could not be written: " + std::strerror(errno) + ".");
    std::size_t written = 0;
    while (written < content.size()) {
        // write() may take fewer bytes than offered or be interrupted by a signal, so the loop
        // continues from what was taken.
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += std::size_t(n);
    }
    // close() can be the first call to report a failed write, so its result counts too.
    const bool closed = ::close(fd) == 0;
    if (written != content.size() || !closed) return std::unexpected(path + " could not be written completely.");
    return "Wrote " + std::to_string(content.size()) + " bytes to " + relative(*resolved) + ".";
}

std::string Workspace::run(const std::string& command, int timeoutSeconds) const {
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) return "The command could not be started.";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Commands get an empty input; otherwise they would read from the agent's own standard input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, root_.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Zero makes the shell the leader of a new group whose id is its pid, which is what lets
    // kill(-pid) reach its children.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    std::string shell = "/bin/bash", noProfile = "--noprofile", noRc = "--norc", dashC = "-c", script = command;
    char* argv[] = {shell.data(), noProfile.data(), noRc.data(), dashC.data(), script.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, shell.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(output[0]);
        return "The command could not be started.";
    }
    runningCommand = pid;
    std::string captured;
    bool cut = false, timedOut = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd waiting{output[0], POLLIN, 0};
        // Waits at most a second at a time, then works out the remaining time again.
        const int ready = ::poll(&waiting, 1, int(std::min<long long>(left, 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;
        char buffer[8192];
        const ssize_t n = ::read(output[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Beyond the bound the output is still read and dropped; a command facing a full pipe
        // would block.
        if (captured.size() < maxOutput)
            captured.append(buffer, std::min(std::size_t(n), maxOutput - captured.size()));
        else
            cut = true;
    }
    ::close(output[0]);
    // Has to come before waitpid(), which would otherwise wait for a command that is still
    // running.
    if (timedOut) ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    runningCommand = 0;
    std::string out = captured;
    if (cut) out += "\n… (output cut at 64 KB)";
    if (!out.empty() && out.back() != '\n') out += "\n";
    if (timedOut)
        out += "The command was stopped after " + std::to_string(timeoutSeconds) + " seconds.\n";
    else if (WIFEXITED(status))
        out += "Exit code " + std::to_string(WEXITSTATUS(status)) + ".\n";
    else
        out += "The command ended by signal " + std::to_string(WTERMSIG(status)) + ".\n";
    return out;
}

}  // namespace codingagent
