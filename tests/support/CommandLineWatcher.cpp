// Another account's watcher of every process's command line, for tests run as root: `command_line_watcher <uid>`
// becomes that account, reads /proc/*/cmdline over and over, and keeps every command line that holds the text of
// PLIX_WATCH_MARKER (the environment, so that its own command line never names it). It prints "seen" once it found
// the first, and when a byte or the end arrives on its standard input, "end" and then each line it kept.
#include <dirent.h>
#include <grp.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "tests/support/ProcFile.h"

namespace {

bool toldToStop() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    return ::poll(&input, 1, 0) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* marker = std::getenv("PLIX_WATCH_MARKER");
    if (argc != 2 || marker == nullptr || *marker == '\0') {
        std::fprintf(stderr, "usage: PLIX_WATCH_MARKER=text command_line_watcher <uid>\n");
        return 2;
    }
    const auto uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
        std::perror("command_line_watcher: cannot become the account");
        return 2;
    }
    std::set<std::string> found;
    while (!toldToStop()) {
        DIR* proc = ::opendir("/proc");
        if (proc == nullptr) return 2;
        while (const dirent* entry = ::readdir(proc)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            std::string line = plix::testing::commandLineOf(entry->d_name);
            if (line.find(marker) == std::string::npos || !found.insert(std::move(line)).second) continue;
            if (found.size() == 1) {
                std::fputs("seen\n", stdout);
                std::fflush(stdout);
            }
        }
        ::closedir(proc);
    }
    std::fputs("end\n", stdout);
    for (const std::string& line : found) std::printf("%s\n", line.c_str());
    return 0;
}
